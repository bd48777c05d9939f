// The song's clock and the millisecond wait.
#pragma once

#include <chrono>

namespace songs {

/// A moment on the song's clock: the monotonic clock less the time the program
/// spent stopped (Ctrl-Z), so that a song goes on from where it was after fg.
using SongTime = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;

  /// The current moment on the song's clock.
  virtual SongTime Now() = 0;
  /// Sleeps until |deadline| on the song's clock without spinning; a signal does
  /// not cut the wait short. Returns at once for a deadline already passed.
  virtual void WaitUntil(SongTime deadline) = 0;
};

}  // namespace songs
