/*
 * Changes wait in a queue until their sample is worked out. Generate then walks the wave's edges
 * and those changes in order of time, and Step adds the smoothing of each jump to acc_. Time is
 * counted in units that make a sample kTimerHz long and a timer cycle rate_ long, both whole
 * numbers, so edges gather no rounding error.
 */
#include "platform/sound/square_wave.h"

#include <algorithm>

#include "platform/sound/speaker.h"
#include "platform/sound/step_table.h"

namespace songs {
namespace {

constexpr int kHalf = SquareWave::kEdgeHalfWidth;
constexpr int kPhases = step_table::kPhases;
constexpr int kTaps = step_table::kTaps;
static_assert(kHalf == step_table::kHalfWidth);

}  // namespace

SquareWave::SquareWave(std::uint32_t sample_rate, float level)
    : rate_(sample_rate), level_(level), table_(step_table::kTable) {}

std::int64_t SquareWave::earliest_change() const { return generated_; }

void SquareWave::Sound(std::int64_t at, std::uint32_t divisor) {
  Queue(at, divisor < 2 ? 2 : divisor);  // the timer takes no shorter square wave
}

void SquareWave::Silence(std::int64_t at) { Queue(at, 0); }

void SquareWave::Queue(std::int64_t at, std::uint32_t divisor) {
  if (at < generated_) at = generated_;
  // Generate looks only at the front of the queue, so the times in it must never go down.
  if (!changes_.empty() && at < changes_.back().at) at = changes_.back().at;
  changes_.push_back({at, divisor});
}

void SquareWave::Render(float* out, std::size_t count) {
  while (count > 0) {
    const std::size_t n = std::min<std::size_t>(count, kBlock);
    for (std::size_t i = 0; i < n; ++i) Generate(generated_++);
    // These n samples are final: the next edge can fall no earlier than generated_, and it reaches
    // back only 16 of the 17 samples between.
    std::copy(acc_, acc_ + n, out);
    std::copy(acc_ + n, acc_ + n + kCarry, acc_);
    // Step and Generate add to what is there, so the places behind the carried samples must start
    // at zero.
    std::fill(acc_ + kCarry, acc_ + n + kCarry, 0.0f);
    position_ += static_cast<std::int64_t>(n);
    out += n;
    count -= n;
  }
}

// Divisor 5 gives 3 cycles high and 2 low. Sound's least divisor of 2 keeps each half above zero,
// without which the edge loop in Generate would not end.
std::int64_t SquareWave::HalfLength() const {
  // Mode 3 of the timer: with an odd divisor the high half is one cycle longer.
  const std::uint32_t cycles = high_ ? (divisor_ + 1) / 2 : divisor_ / 2;
  return static_cast<std::int64_t>(cycles) * rate_;
}

void SquareWave::Generate(std::int64_t m) {
  const std::int64_t sample_time = m * static_cast<std::int64_t>(kTimerHz);
  while (sounding_ && next_edge_ <= sample_time) {
    high_ = !high_;
    // Taken over before HalfLength is asked, so the half that starts here has the new length and
    // the one just ended kept the old.
    if (pending_divisor_ != 0) {
      divisor_ = pending_divisor_;
      pending_divisor_ = 0;
    }
    const float target = high_ ? level_ : -level_;
    Step(next_edge_, target - value_);
    value_ = target;
    next_edge_ += HalfLength();
  }
  while (!changes_.empty() && changes_.front().at <= m) {
    const std::uint32_t divisor = changes_.front().divisor;
    changes_.pop_front();
    if (divisor == 0) {
      if (sounding_) Step(sample_time, -value_);
      value_ = 0;
      sounding_ = false;
      pending_divisor_ = 0;
    } else if (sounding_) {
      pending_divisor_ = divisor;
    } else {
      // The gate opens and the timer starts afresh, its output high.
      sounding_ = true;
      high_ = true;
      divisor_ = divisor;
      pending_divisor_ = 0;
      Step(sample_time, level_ - value_);
      value_ = level_;
      next_edge_ = sample_time + HalfLength();
    }
  }
  acc_[m - position_] += value_;
}

void SquareWave::Step(std::int64_t time, float delta) {
  // The edge falls |offset| of a sample before sample m, the first one it reaches fully.
  const std::int64_t timer_hz = kTimerHz;
  // Rounded up to a whole sample: an edge a quarter of a sample before m has offset 0.25, so phase
  // 128 and weight 0. The offset stays below 1, so the row above exists even for phase 511.
  const std::int64_t m = (time + timer_hz - 1) / timer_hz;
  const double offset = static_cast<double>(m * timer_hz - time) / static_cast<double>(timer_hz);
  const double where = offset * kPhases;
  const int phase = static_cast<int>(where);
  const float weight = static_cast<float>(where - phase);
  const float* below = table_ + phase * kTaps;
  const float* above = below + kTaps;
  float* samples = acc_ + (m - kHalf - position_);
  for (int k = 0; k < kTaps; ++k) samples[k] += delta * (below[k] + weight * (above[k] - below[k]));
}

}  // namespace songs
