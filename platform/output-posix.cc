/*
 * Writes text by looping until none of it is left.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/interrupt.h"
#include "platform/output.h"

namespace songs {

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = RetryOnInterrupt([&] { return ::write(fd, text.data(), text.size()); });
    if (n < 0) return false;
    // After 3 of 10 bytes are taken, the next write starts at the fourth.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool WriteStandardOutput(std::string_view text) { return WriteAll(STDOUT_FILENO, text); }

}  // namespace songs
