// Where the song's changes fall in the stream of samples a device plays: the
// first tone fixes where the song lies in the stream, every later change is
// placed from it by the song's own times, and each is moved on as far as the
// device's clock has drifted from the song's. A pure computation: no device,
// no clock, no threads.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>

#include "platform/clock.h"
#include "platform/sound/device_clock.h"
#include "platform/sound/square_wave.h"

namespace songs {

class ChangePlacement {
 public:
  /// How far past its last change the stream is made before the song counts as heard.
  // A sound server's account of what has been heard runs up to a few milliseconds
  // ahead, and closing the device drops what it has not played.
  static constexpr std::chrono::milliseconds kDrainMargin{20};

  /// For a stream of |rate| samples a second whose first sample is at song time |origin|.
  ChangePlacement(std::uint32_t rate, SongTime origin);

  /// The stream sample that plays at song time |at| by the song's clock (0 before the start).
  // Exact for any time a SongTime holds.
  std::int64_t StreamSample(SongTime at) const;
  /// The sample a change at |at| would be placed on now; no sooner than that, before the first tone.
  std::int64_t SampleOf(SongTime at) const;
  /// Gives |wave| the change at |at| (|divisor|, 0 for silence) on the sample played then.
  // A silence before the first tone changes nothing.
  void Place(SongTime at, std::uint32_t divisor, SquareWave& wave);
  /// At song time |at| the device had played the stream up to sample |heard|.
  void Observe(SongTime at, std::int64_t heard) { clock_.Observe(at - origin_, heard); }
  /// The device has started afresh: where it stands is learned anew and followed.
  void Relearn() { clock_.Relearn(); }
  /// Gone on after a stop: where the device stands is the norm anew, the changes kept.
  void Rebase() { clock_.Rebase(); }

  /// The samples by which the device's clock has drifted ahead of the song's.
  std::int64_t correction() const { return clock_.correction(); }
  /// Where the device stands is being learned anew after a jump: the correction may move by it.
  bool relearning() const { return clock_.relearning(); }
  /// The part of the correction that is the device clock's drift, in samples.
  std::int64_t drift() const { return std::llround(clock_.drift()); }
  /// The sample by which every change placed so far has been made whole, kDrainMargin on.
  std::int64_t drain_target() const { return drain_target_; }
  /// Changes placed after their sample had been made: they sounded at the first one left.
  int late_changes() const { return late_changes_; }

 private:
  const std::int64_t rate_;
  const SongTime origin_;
  DeviceClock clock_;
  bool anchored_ = false;  // a tone has sounded: the changes have their samples
  SongTime anchor_at_{0};
  std::int64_t anchor_sample_ = 0;
  std::int64_t drain_target_ = 0;
  int late_changes_ = 0;
};

}  // namespace songs
