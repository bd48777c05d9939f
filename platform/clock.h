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
  /// WaitUntil, except that it gives false as soon as Wake() is called, or at
  /// once when Wake() was called since the last such wait. True at |deadline|.
  virtual bool WaitUntilOrWake(SongTime deadline) {
    WaitUntil(deadline);
    return true;
  }
  /// Cuts the WaitUntilOrWake under way, or the next one, short. Async-signal-safe.
  virtual void Wake() noexcept {}
};

/// The system's monotonic clock, stopped while the process is stopped. Now()
/// may be called from any thread.
class SystemClock : public Clock {
 public:
  SystemClock();
  ~SystemClock() override;
  SystemClock(const SystemClock&) = delete;
  SystemClock& operator=(const SystemClock&) = delete;

  SongTime Now() override;
  void WaitUntil(SongTime deadline) override;
  bool WaitUntilOrWake(SongTime deadline) override;
  void Wake() noexcept override;

 private:
  int wake_ = -1;  // an eventfd that Wake() counts up
};

/// The process is about to stop (Ctrl-Z): the song clock stands still from now.
/// Async-signal-safe; a second call before the continue changes nothing.
void NoteProcessStopping() noexcept;
/// The process goes on: the song clock runs again from where it stood.
/// Async-signal-safe; does nothing when no stop was noted.
void NoteProcessContinued() noexcept;

}  // namespace songs
