// How far the render thread makes the stream, and how often it looks: as many
// samples as the device plays, following the device's clock, and a tick that
// wanders so that the looks do not keep step with a device's blocks. A pure
// computation: no device, no clock, no threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>

namespace songs {

class Pacing {
 public:
  /// The tick at most; shorter for a device that takes few samples at a time.
  static constexpr std::chrono::microseconds kLongestTick{5000};
  static constexpr std::chrono::microseconds kShortestTick{1000};
  /// How far the samples made may run ahead of a device's clock that seems to run slow.
  // One that seems to run slow is given fewer only once it would hold this much more
  // than it needs. A sound
  // server's account of itself falls behind for seconds at a time, by up to 10 ms, and
  // then catches up; followed at once, that would thin out its real buffer. What it
  // holds over comes before its time is due, and the changes still go where the device
  // plays them, so the sound is no later for it. What it costs: a change given this
  // much less than the render delay after its time comes too late for its sample.
  static constexpr std::chrono::milliseconds kSlack{6};

  /// For a device of |rate| samples a second that takes |period| samples at a time.
  Pacing(std::uint32_t rate, std::size_t period);

  /// The sample to make the stream up to: |due| moved by |correction|, a fall past kSlack only.
  // A rising correction is followed at once, a falling one only as far as it lies more
  // than kSlack below what was followed so far.
  std::int64_t Target(std::int64_t due, std::int64_t correction);
  /// How long to wait for the next look: between half a tick and a whole one.
  std::chrono::microseconds NextTick();
  /// The whole tick: half the device's period, within kShortestTick and kLongestTick.
  std::chrono::microseconds tick() const { return tick_; }

 private:
  const std::int64_t slack_;  // kSlack in samples
  const std::chrono::microseconds tick_;
  std::int64_t paced_ = 0;  // the correction, as far as the making follows it
  std::minstd_rand random_;
};

}  // namespace songs
