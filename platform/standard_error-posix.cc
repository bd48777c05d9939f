/*
 * Holds up to two copies of descriptor 2: g_copy for the program's own messages, and g_hidden to
 * put back when the last QuietStandardError goes. The mutex guards the count and g_hidden; g_copy
 * is atomic, so messages are written without that lock.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/interrupt.h"
#include "platform/output.h"
#include "platform/standard_error.h"

namespace songs {
namespace {

// Above the standard descriptors, so that none of them is ever taken for it.
constexpr int kFirstPrivateHandle = 3;

std::atomic<int> g_copy{-1};
std::once_flag g_kept;

std::mutex g_quiet_mutex;
int g_quiet_count = 0;
int g_hidden = -1;  // what descriptor 2 was while it is quiet; -1 when it was closed

int CloseOnExecCopy(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstPrivateHandle); }

}  // namespace

void KeepStandardError() {
  std::call_once(g_kept, [] { g_copy.store(CloseOnExecCopy(STDERR_FILENO)); });
}

int StandardErrorHandle() {
  const int copy = g_copy.load();
  return copy >= 0 ? copy : STDERR_FILENO;
}

bool WriteStandardError(std::string_view text) { return WriteAll(StandardErrorHandle(), text); }

QuietStandardError::QuietStandardError() {
  // Must come before descriptor 2 is redirected, or the copy for messages would itself lead to
  // /dev/null.
  KeepStandardError();
  std::lock_guard<std::mutex> lock(g_quiet_mutex);
  // Only the outermost one redirects; a nested one would save /dev/null as the descriptor to put
  // back.
  if (g_quiet_count++ > 0) return;
  g_hidden = CloseOnExecCopy(STDERR_FILENO);
  const int null = RetryOnInterrupt([] { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); });
  if (null < 0) return;
  ::dup2(null, STDERR_FILENO);
  ::close(null);
}

QuietStandardError::~QuietStandardError() {
  std::lock_guard<std::mutex> lock(g_quiet_mutex);
  if (--g_quiet_count > 0) return;
  if (g_hidden >= 0) {
    ::dup2(g_hidden, STDERR_FILENO);
    ::close(g_hidden);
  } else {
    ::close(STDERR_FILENO);
  }
  g_hidden = -1;
}

}  // namespace songs
