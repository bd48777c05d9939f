// The wave made into 16-bit samples and handed to the device. A device that
// will not take the samples in time loses them: the sound stays on the song's
// clock rather than falling behind it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/sound/pcm_output.h"
#include "platform/sound/square_wave.h"

namespace songs {

class WaveFeed {
 public:
  /// How long one write may wait for room in the device before its samples are let go.
  static constexpr std::chrono::milliseconds kPatience{10};
  /// How the device is written to: a call of PcmOutput::Write, made as the caller sees fit.
  using Write = std::function<std::size_t(const std::int16_t* samples, std::size_t count)>;

  /// A feed from |wave|, in writes of at most 50 ms: one a look, where the stream is made ahead.
  explicit WaveFeed(SquareWave& wave);

  /// Makes the stream up to |end| and hands it over with |write|, letting go what it refuses.
  // Once the device takes less than it is given, the rest up to |end| is made and let go.
  void FeedUpTo(std::int64_t end, const Write& write);

  /// Makes the stream up to |end| and lets it go: samples that would be heard too late.
  void LetGoUpTo(std::int64_t end);

  /// The stream sample after the last one made.
  std::int64_t made() const { return made_; }
  /// How many samples the device took, and the stream sample after the last of them.
  std::int64_t taken() const { return taken_; }
  std::int64_t taken_end() const { return taken_end_; }
  /// How many samples were let go so far.
  std::int64_t refused() const { return refused_; }

 private:
  SquareWave& wave_;
  std::vector<float> wave_buffer_;
  std::vector<std::int16_t> pcm_buffer_;
  std::int64_t made_ = 0;
  std::int64_t taken_ = 0;
  std::int64_t taken_end_ = 0;
  std::int64_t refused_ = 0;
};

}  // namespace songs
