#include "platform/sound/device_clock.h"

#include <algorithm>
#include <cmath>

namespace songs {

DeviceClock::DeviceClock(std::uint32_t rate) : rate_(rate) {}

void DeviceClock::Observe(SongTime at, std::int64_t heard) {
  if (phase_ == Phase::kIdle) {
    // What a device says just after it starts is less steady than what follows.
    phase_ = Phase::kSettling;
    phase_end_ = at + (has_norm_ ? kResettle : kSettle);
    in_window_ = false;
  }
  // Ahead of (or behind) where the song's clock puts the device: a constant for a
  // device that keeps the song's time, that and its drift for one that does not.
  const double ahead = static_cast<double>(heard) - static_cast<double>(at.count()) * rate_ / 1e9;
  if (!in_window_) {
    in_window_ = true;
    // Learning anew after a jump, in shorter stretches, to be done sooner.
    window_end_ = at + (has_norm_ && phase_ != Phase::kFollowing ? kQuickWindow : kWindow);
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
      phase_end_ = at + (has_norm_ ? kRelearn : kLearn);
      learned_sum_ = 0;
      learned_count_ = 0;
      Coast(at);
      return;
    case Phase::kLearning: {
      // Whatever drift the device had goes on meanwhile.
      Coast(at);
      const double stands = ahead - estimate_;
      if (learned_count_ == 0) learned_low_ = learned_high_ = stands;
      learned_low_ = std::min(learned_low_, stands);
      learned_high_ = std::max(learned_high_, stands);
      if (learned_high_ - learned_low_ >= rate_ * std::chrono::duration<double>(kJump).count()) {
        // Still moving as no drift does (its server is stopped, say): learned from here.
        phase_end_ = at + kRelearn;
        learned_sum_ = 0;
        learned_count_ = 0;
        return;
      }
      learned_sum_ += stands;
      ++learned_count_;
      if (at < phase_end_) return;
      // The first time, or gone on after a stop, where the device stands; after that, how
      // far it has jumped.
      if (has_norm_ && !rebase_)
        offset_ = learned_sum_ / learned_count_ - norm_;
      else
        norm_ = learned_sum_ / learned_count_ - offset_;
      rebase_ = false;
      has_norm_ = true;
      phase_ = Phase::kFollowing;
      before_ = {estimate_, drift_rate_, at};
      Correct();
      return;
    }
    case Phase::kFollowing:
      break;
  }
  // A second-order loop, which follows a steady drift with no lag: the device's answers
  // jump by its blocks and by when it was asked, while its drift grows steadily.
  const double elapsed = Coast(at);
  if (elapsed <= 0) return;
  constexpr double kDamping = 0.7;
  const double omega = 1 / std::chrono::duration<double>(kFollow).count();
  const double error = ahead - norm_ - offset_ - estimate_;
  if (std::abs(error) >= rate_ * std::chrono::duration<double>(kJump).count()) {
    // No drift moves the device this far in a moment: it has jumped, and had maybe
    // begun to in the stretch before, which the loop is put back from.
    estimate_ =
        before_.estimate + before_.drift_rate * std::chrono::duration<double>(at - before_.at).count();
    drift_rate_ = before_.drift_rate;
    Relearn();
    return;
  }
  before_ = {estimate_, drift_rate_, at};
  estimate_ += 2 * kDamping * omega * elapsed * error;
  drift_rate_ += omega * omega * elapsed * error;
  Correct();
}

void DeviceClock::Correct() {
  const double step = rate_ * std::chrono::duration<double>(kStep).count();
  const double wanted = estimate_ + offset_;
  if (std::abs(wanted - static_cast<double>(correction_)) >= step) correction_ = std::llround(wanted);
}

double DeviceClock::Coast(SongTime at) {
  const double elapsed = std::chrono::duration<double>(at - last_at_).count();
  last_at_ = at;
  if (elapsed > 0) estimate_ += drift_rate_ * elapsed;
  return elapsed;
}

void DeviceClock::Idle(bool rebase) {
  phase_ = Phase::kIdle;
  rebase_ = rebase_ || rebase;
}

}  // namespace songs
