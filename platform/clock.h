// The song's clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace songs {

/// A moment on the song's clock: the monotonic clock less the time the program
/// spent stopped (Ctrl-Z, kill -STOP), so that a song goes on from where it was.
using SongTime = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;

  /// The current moment on the song's clock.
  virtual SongTime Now() = 0;
  /// The program is about to stop (Ctrl-Z): the clock stands still from now
  /// until Continued(). A second call before that changes nothing.
  virtual void Stopping() {}
  /// The program goes on: the clock runs again from where it stood, less
  /// |unseen|, time the program spent stopped with no Stopping() before
  /// (kill -STOP), as far as it is known.
  virtual void Continued(SongTime /*unseen*/) {}
};

/// The system's monotonic clock, less the time the program spent stopped. Now()
/// may be called from any thread; Stopping() and Continued() from one.
class SystemClock : public Clock {
 public:
  SystemClock();
  SystemClock(const SystemClock&) = delete;
  SystemClock& operator=(const SystemClock&) = delete;

  SongTime Now() override;
  void Stopping() override;
  void Continued(SongTime unseen) override;

 private:
  // The clock's state in one word, so that other threads read it whole:
  // normally the time spent stopped, to be taken off the monotonic clock;
  // while stopped, kStanding plus the song time at which the clock stands.
  static constexpr std::int64_t kStanding = std::int64_t{1} << 62;
  std::atomic<std::int64_t> state_{0};
  static_assert(std::atomic<std::int64_t>::is_always_lock_free);
};

/// The monotonic clock, in nanoseconds.
std::chrono::nanoseconds MonotonicNow();

}  // namespace songs
