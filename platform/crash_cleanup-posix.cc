#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/crash_cleanup.h"
#include "platform/foreground.h"

namespace songs {
namespace {

// What a crash puts back. Each part is written whole before its descriptor is
// published, so that a handler on any thread reads it whole.
struct Record {
  std::atomic<int> tty{-1};
  termios settings{};
  std::atomic<int> speaker{-1};
  unsigned char silence[64]{};
  std::size_t silence_size = 0;
};
Record g_record;
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnCrash(int signal) {
  // Only calls that are safe in a signal handler, one each.
  const int tty = g_record.tty.load(std::memory_order_acquire);
  if (InForeground(tty)) ::tcsetattr(tty, TCSANOW, &g_record.settings);
  const int speaker = g_record.speaker.load(std::memory_order_acquire);
  if (speaker >= 0) (void)!::write(speaker, g_record.silence, g_record.silence_size);
  // Installed with SA_RESETHAND and SA_NODEFER: this is the default action.
  ::raise(signal);
}

}  // namespace

void KeepTerminalForCrash(int tty, const termios& settings) {
  g_record.tty.store(-1, std::memory_order_release);
  g_record.settings = settings;
  g_record.tty.store(tty, std::memory_order_release);
}

void ForgetTerminalForCrash() { g_record.tty.store(-1, std::memory_order_release); }

void KeepSpeakerForCrash(int fd, const void* silence, std::size_t size) {
  g_record.speaker.store(-1, std::memory_order_release);
  g_record.silence_size = size < sizeof g_record.silence ? size : sizeof g_record.silence;
  std::memcpy(g_record.silence, silence, g_record.silence_size);
  g_record.speaker.store(fd, std::memory_order_release);
}

void ForgetSpeakerForCrash() { g_record.speaker.store(-1, std::memory_order_release); }

CrashCleanup::CrashCleanup() {
  struct sigaction crash {};
  crash.sa_handler = OnCrash;
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_RESETHAND | SA_NODEFER;
  // One call each installs the handler and gives the action found, as each call
  // costs the first tone; a signal found ignored is put back as it was.
  for (std::size_t k = 0; k < std::size(kCrashSignals); ++k) {
    if (::sigaction(kCrashSignals[k], &crash, &found_[k]) != 0) continue;
    installed_[k] =
        found_[k].sa_handler != SIG_IGN || ::sigaction(kCrashSignals[k], &found_[k], nullptr) != 0;
  }
}

CrashCleanup::~CrashCleanup() {
  for (std::size_t k = 0; k < std::size(kCrashSignals); ++k)
    if (installed_[k]) ::sigaction(kCrashSignals[k], &found_[k], nullptr);
}

}  // namespace songs
