/*
 * Fixes slack and tick from the device's figures, then steers by a correction remembered between
 * calls.
 */
#include "platform/sound/pacing.h"

#include <algorithm>

namespace songs {

// |rate| must not be zero; 240 samples at 48 kHz give a 2500 us tick.
Pacing::Pacing(std::uint32_t rate, std::size_t period)
    : slack_(std::int64_t{rate} * kSlack.count() / 1000),
      tick_(std::clamp<std::chrono::microseconds>(
          std::chrono::microseconds(std::int64_t{1000000} * static_cast<std::int64_t>(period) / rate) / 2,
          kShortestTick, kLongestTick)) {}

// With 288 samples of slack and paced_ at 0, a correction of -100 changes nothing; -300 moves it
// to -12.
std::int64_t Pacing::Target(std::int64_t due, std::int64_t correction) {
  paced_ = std::clamp(paced_, correction, correction + slack_);
  return due + paced_;
}

std::chrono::microseconds Pacing::NextTick() {
  return tick_ / 2 + std::chrono::microseconds(random_() % (tick_.count() / 2 + 1));
}

}  // namespace songs
