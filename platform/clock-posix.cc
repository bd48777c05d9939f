#include <sys/prctl.h>
#include <time.h>

#include "platform/clock.h"

namespace songs {

std::chrono::nanoseconds MonotonicNow() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::nanoseconds(std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec);
}

SystemClock::SystemClock() {
  // The kernel may let a timer of this thread run late by its slack (50 us by
  // default) to group wake-ups; a song's waits want to end on time.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

SongTime SystemClock::Now() {
  const std::int64_t state = state_.load();
  if (state & kStanding) return SongTime(state & ~kStanding);
  return SongTime(MonotonicNow().count() - state);
}

void SystemClock::Stopping() {
  const std::int64_t state = state_.load();
  if (!(state & kStanding)) state_.store(kStanding | (MonotonicNow().count() - state));
}

void SystemClock::Continued(SongTime unseen) {
  std::int64_t state = state_.load();
  if (state & kStanding) state = MonotonicNow().count() - (state & ~kStanding);
  state_.store(state + (unseen.count() > 0 ? unseen.count() : 0));
}

}  // namespace songs
