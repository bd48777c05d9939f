#include "platform/sound/device_clock.h"

#include <algorithm>
#include <cmath>

namespace songs {

DeviceClock::DeviceClock(std::uint32_t rate) : rate_(rate) {}

void DeviceClock::Observe(SongTime at, std::int64_t heard) {
  if (phase_ == Phase::kIdle) {
    // What a device says just after it starts is less steady than what follows.
    phase_ = Phase::kSettling;
    phase_end_ = at + kSettle;
    in_window_ = false;
  }
  // Ahead of (or behind) where the song's clock puts the device: a constant for a
  // device that keeps the song's time, that and its drift for one that does not.
  const double ahead = static_cast<double>(heard) - static_cast<double>(at.count()) * rate_ / 1e9;
  if (!in_window_) {
    in_window_ = true;
    window_end_ = at + kWindow;
    window_most_ = ahead;
  }
  window_most_ = std::max(window_most_, ahead);
  if (at < window_end_) return;
  in_window_ = false;
  Take(at, window_most_);
}

void DeviceClock::Take(SongTime at, double ahead) {
  switch (phase_) {
    case Phase::kIdle:
    case Phase::kSettling:
      if (at < phase_end_) return;
      phase_ = Phase::kLearning;
      phase_end_ = at + kLearn;
      learned_sum_ = 0;
      learned_count_ = 0;
      Coast(at);
      return;
    case Phase::kLearning:
      // Whatever drift the device had goes on meanwhile.
      Coast(at);
      learned_sum_ += ahead - estimate_;
      ++learned_count_;
      if (at < phase_end_) return;
      norm_ = learned_sum_ / learned_count_;
      phase_ = Phase::kFollowing;
      return;
    case Phase::kFollowing:
      break;
  }
  // A second-order loop, which follows a steady drift with no lag: the device's answers
  // jump by its blocks and by when it was asked, while its drift grows steadily.
  const double elapsed = Coast(at);
  if (elapsed <= 0) return;
  constexpr double kDamping = 0.7;
  const double omega = 1 / std::chrono::duration<double>(kFollow).count();
  const double error = ahead - norm_ - estimate_;
  estimate_ += 2 * kDamping * omega * elapsed * error;
  drift_rate_ += omega * omega * elapsed * error;
  const double step = rate_ * std::chrono::duration<double>(kStep).count();
  if (std::abs(estimate_ - static_cast<double>(correction_)) >= step) correction_ = std::llround(estimate_);
}

double DeviceClock::Coast(SongTime at) {
  const double elapsed = std::chrono::duration<double>(at - last_at_).count();
  last_at_ = at;
  if (elapsed > 0) estimate_ += drift_rate_ * elapsed;
  return elapsed;
}

void DeviceClock::Relearn() { phase_ = Phase::kIdle; }

}  // namespace songs
