// The one answer of the song tools to a system call that a signal interrupted.
#pragma once

#include <cerrno>

#include "platform/break_key.h"

namespace songs {

/// Makes |call| again for as long as a signal interrupts it, except the break
/// key: a call the break key cut short gives -1 with errno EINTR, which
/// ErrorFromErrno makes kCutByBreak, so that the program stops at once.
template <typename Call>
auto RetryOnInterrupt(Call call) {
  while (true) {
    const auto result = call();
    if (result != -1 || errno != EINTR || BreakPressed()) return result;
  }
}

}  // namespace songs
