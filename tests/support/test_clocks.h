// Clocks for tests and benchmarks: one the test moves by hand (its waits pass
// at once), and the monotonic clock itself.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace songs::testing {

/// Stands still until the test moves it.
class ManualClock : public Clock {
 public:
  explicit ManualClock(SongTime start) : now_(start.count()) {}
  SongTime Now() override { return SongTime(now_.load()); }
  /// A wait that passes at once: the clock moves to |deadline|.
  void WaitUntil(SongTime deadline) { Set(deadline); }
  /// Moves the clock to |t| (never back).
  void Set(SongTime t) {
    auto now = now_.load();
    while (t.count() > now && !now_.compare_exchange_weak(now, t.count())) {
    }
  }

 private:
  std::atomic<SongTime::rep> now_;
};

/// The monotonic clock, counted from the test's start.
class SteadyClock : public Clock {
 public:
  SongTime Now() override { return std::chrono::steady_clock::now() - start_; }
  void WaitUntil(SongTime deadline) { std::this_thread::sleep_until(start_ + deadline); }

 private:
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace songs::testing
