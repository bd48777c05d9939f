#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/clock.h"

namespace songs {
namespace {

using std::chrono::nanoseconds;

// The song clock's state in one word, so that a signal handler can change it
// while any thread reads it: normally the time the process has spent stopped,
// to be taken off the monotonic clock; while stopped, kStanding plus the song
// time at which the clock stands.
constexpr std::int64_t kStanding = std::int64_t{1} << 62;
std::atomic<std::int64_t> g_state{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

std::int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

timespec ToTimespec(std::int64_t ns) {
  if (ns < 0) ns = 0;
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

void NoteProcessStopping() noexcept {
  std::int64_t state = g_state.load();
  while (!(state & kStanding) && !g_state.compare_exchange_weak(state, kStanding | (MonotonicNs() - state))) {
  }
}

void NoteProcessContinued() noexcept {
  std::int64_t state = g_state.load();
  while ((state & kStanding) && !g_state.compare_exchange_weak(state, MonotonicNs() - (state & ~kStanding))) {
  }
}

SystemClock::SystemClock() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SystemClock::~SystemClock() {
  if (wake_ >= 0) ::close(wake_);
}

SongTime SystemClock::Now() {
  const std::int64_t state = g_state.load();
  if (state & kStanding) return nanoseconds(state & ~kStanding);
  return nanoseconds(MonotonicNs() - state);
}

void SystemClock::WaitUntil(SongTime deadline) {
  while (true) {
    const std::int64_t state = g_state.load();
    if (state & kStanding) {
      // Only between a stop's start and the stop itself: wait for it to pass.
      const timespec pause = ToTimespec(1'000'000);
      ::clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
      continue;
    }
    const timespec until = ToTimespec(deadline.count() + state);
    const int result = ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    // Woken at the deadline, by a signal, or after a stop that moved it on.
    if (result != EINTR && Now() >= deadline) return;
  }
}

bool SystemClock::WaitUntilOrWake(SongTime deadline) {
  while (true) {
    pollfd wake{wake_, POLLIN, 0};
    const SongTime now = Now();
    const std::int64_t left = now >= deadline ? 0 : (deadline - now).count();
    const timespec timeout = ToTimespec(left);
    const int ready = ::ppoll(&wake, wake_ >= 0 ? 1 : 0, &timeout, nullptr);
    if (ready > 0) {
      std::uint64_t count = 0;
      while (::read(wake_, &count, sizeof count) < 0 && errno == EINTR) {
      }
      return false;
    }
    if (left == 0) return true;
  }
}

void SystemClock::Wake() noexcept {
  const std::uint64_t one = 1;
  if (wake_ >= 0) {
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace songs
