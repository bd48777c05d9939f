#include "platform/sound/change_placement.h"

#include <algorithm>

namespace songs {
namespace {

constexpr std::int64_t kNanosecondsASecond = 1000000000;

// |ns| nanoseconds in samples of |rate| a second, rounded down, or to the nearest with
// |half| = kNanosecondsASecond / 2; in whole seconds first, so that no product of a time
// and the rate overflows, however long the song.
std::int64_t SamplesIn(std::int64_t ns, std::int64_t rate, std::int64_t half = 0) {
  return ns / kNanosecondsASecond * rate + (ns % kNanosecondsASecond * rate + half) / kNanosecondsASecond;
}

}  // namespace

ChangePlacement::ChangePlacement(std::uint32_t rate, SongTime origin)
    : rate_(rate), origin_(origin), clock_(rate) {}

std::int64_t ChangePlacement::StreamSample(SongTime at) const {
  return at <= origin_ ? 0 : SamplesIn((at - origin_).count(), rate_);
}

std::int64_t ChangePlacement::SampleOf(SongTime at) const {
  if (!anchored_) return StreamSample(at) + clock_.correction();
  const std::int64_t ns = at <= anchor_at_ ? 0 : (at - anchor_at_).count();
  return anchor_sample_ + SamplesIn(ns, rate_, kNanosecondsASecond / 2) + clock_.correction();
}

void ChangePlacement::Place(SongTime at, std::uint32_t divisor, SquareWave& wave) {
  // Moved on as far as the device's clock has drifted, in whole steps: on a device that
  // keeps the song's time, never.
  const std::int64_t correction = clock_.correction();
  if (!anchored_) {
    if (divisor == 0) return;  // nothing sounds yet
    // So two runs give the same samples, whenever the first tone's change came.
    anchored_ = true;
    anchor_at_ = at;
    anchor_sample_ = std::max(StreamSample(at) + correction, wave.earliest_change()) - correction;
  }
  const std::int64_t sample = SampleOf(at);
  if (sample < wave.earliest_change()) ++late_changes_;
  if (divisor == 0)
    wave.Silence(sample);
  else
    wave.Sound(sample, divisor);
  drain_target_ =
      std::max(drain_target_, std::max(sample, wave.earliest_change()) + SquareWave::kEdgeHalfWidth + 1 +
                                  rate_ * kDrainMargin.count() / 1000);
}

}  // namespace songs
