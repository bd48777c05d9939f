// The PC speaker's sound made for a sound card: the timer's square wave, exact
// to the timer cycle, with band-limited edges, driven by changes timed to the
// sample. A pure computation: no device, no clock, no threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace songs {

class SquareWave {
 public:
  /// Samples on each side of an edge over which the edge is smoothed.
  static constexpr int kEdgeHalfWidth = 16;

  /// A wave of |sample_rate| samples a second that swings between +|level| and -|level|.
  SquareWave(std::uint32_t sample_rate, float level);

  /// From sample |at|: a silent speaker starts a fresh wave of |divisor| timer cycles, high
  /// first; over a sounding one, |divisor| takes over at the wave's next edge.
  void Sound(std::int64_t at, std::uint32_t divisor);
  /// Silences the speaker from sample |at|.
  void Silence(std::int64_t at);
  /// Puts the next |count| samples into |out|.
  void Render(float* out, std::size_t count);

  /// The first sample a change can still be given for; a change given for an earlier
  /// one, or for one before the change given last, takes effect there instead.
  std::int64_t earliest_change() const;
  /// The index of the next sample that Render gives.
  std::int64_t position() const { return position_; }
  std::uint32_t sample_rate() const { return rate_; }

 private:
  struct Change {
    std::int64_t at;
    std::uint32_t divisor;  // 0: silence
  };

  void Queue(std::int64_t at, std::uint32_t divisor);
  // Works out sample |m|: the wave's edges up to it, the changes at it, its level.
  void Generate(std::int64_t m);
  // A step of |delta| at |time| (in units of 1 / (rate * timer rate) s).
  void Step(std::int64_t time, float delta);
  // Length of the coming half of the wave, in the same units.
  std::int64_t HalfLength() const;

  // Samples are worked out this far ahead of those given out, since an edge
  // reaches back kEdgeHalfWidth samples.
  static constexpr int kLag = kEdgeHalfWidth + 1;
  // Samples made at a time; acc_ holds them and those that reach beyond them.
  static constexpr int kBlock = 256;
  static constexpr int kCarry = kLag + kEdgeHalfWidth;

  std::uint32_t rate_;
  float level_;
  const float* table_;  // the smoothed step, shared by all waves
  std::int64_t position_ = 0;
  std::int64_t generated_ = kLag;  // next sample to work out
  std::deque<Change> changes_;
  bool sounding_ = false;
  bool high_ = false;
  std::uint32_t divisor_ = 0;
  std::uint32_t pending_divisor_ = 0;
  std::int64_t next_edge_ = 0;
  float value_ = 0;  // the unsmoothed wave's value at the last sample worked out
  // The samples from position_ on, as far as edges have reached.
  float acc_[kBlock + kCarry] = {};
};

}  // namespace songs
