/*
 * Renders the wave in blocks, turns them into 16-bit samples and offers them to the device. What
 * is made counts as taken or refused, so made_ stays the sum of the two and the wave moves on even
 * when the device does not.
 */
#include "platform/sound/wave_feed.h"

#include <algorithm>
#include <cmath>

namespace songs {
namespace {

std::int16_t ToPcm(float value) {
  // Clamped before it is narrowed: 1.1 becomes 32767 instead of wrapping to a negative sample.
  const long v = std::lrint(value * 32767.0f);
  return static_cast<std::int16_t>(std::clamp(v, -32768L, 32767L));
}

}  // namespace

WaveFeed::WaveFeed(SquareWave& wave)
    : wave_(wave), wave_buffer_(wave.sample_rate() / 20), pcm_buffer_(wave_buffer_.size()) {}

void WaveFeed::FeedUpTo(std::int64_t end, const Write& write) {
  bool device_takes = true;
  while (made_ < end) {
    const auto count = static_cast<std::size_t>(
        std::min<std::int64_t>(end - made_, static_cast<std::int64_t>(wave_buffer_.size())));
    wave_.Render(wave_buffer_.data(), count);
    for (std::size_t i = 0; i < count; ++i) pcm_buffer_[i] = ToPcm(wave_buffer_[i]);
    std::size_t taken = 0;
    // A short write ends the offers for this call only; the next call tries the device again.
    if (device_takes) {
      taken = write(pcm_buffer_.data(), count);
      taken_ += static_cast<std::int64_t>(taken);
      if (taken > 0) taken_end_ = made_ + static_cast<std::int64_t>(taken);
      device_takes = taken == count;
    }
    refused_ += static_cast<std::int64_t>(count - taken);
    made_ += static_cast<std::int64_t>(count);
  }
}

void WaveFeed::LetGoUpTo(std::int64_t end) {
  FeedUpTo(end, [](const std::int16_t*, std::size_t) { return std::size_t{0}; });
}

}  // namespace songs
