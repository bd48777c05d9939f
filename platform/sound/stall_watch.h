// The watch on a device that takes nothing: how long its place in the stream
// has stood still, in looks of a bounded length, so that time the program
// spent stopped (Ctrl-Z) does not count. A pure computation.
#pragma once

#include <chrono>
#include <cstdint>

namespace songs {

class StallWatch {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  /// The most of the time between two looks that counts: more was the program stopped.
  static constexpr std::chrono::milliseconds kLongestLook{50};

  /// At |now| it had played |position|; gives how long it had stood still if it moved again.
  // |fresh|: the program has just gone on after a stop, and the device counts as moving.
  std::chrono::microseconds Look(std::int64_t position, bool fresh, TimePoint now);
  /// How long the device has stood still, as far as the looks tell.
  std::chrono::microseconds stalled_for() const { return stalled_for_; }

 private:
  std::chrono::microseconds stalled_for_{0};
  std::int64_t position_ = -1;
  TimePoint looked_at_;
};

}  // namespace songs
