// A sound device's own clock against the song's. A card plays its samples by
// its own crystal, some 50 to 200 parts in a million off the system's (a USB
// card more), so over a long song the device's samples and the song's times
// come apart: one that runs fast empties the cushion, one that runs slow fills
// its buffer. DeviceClock follows how far apart they have come, from where the
// device says it is, and gives that in whole steps of a couple of
// milliseconds: a device that keeps the song's time never moves a sample.
// A jump in where the device stands (it started afresh behind a new cushion, it
// stood still while its server was stopped) is no drift: it is learned anew as an
// offset, and the drift so far is kept.
// A pure computation: no device, no clock, no threads.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace songs {

class DeviceClock {
 public:
  /// Where the device stands is taken as the norm once it has played this long after a
  /// start, averaged over kLearn.
  static constexpr std::chrono::milliseconds kSettle{200};
  static constexpr std::chrono::milliseconds kLearn{500};
  /// After a jump the same, quicker: the song is on its clock again within half a second.
  static constexpr std::chrono::milliseconds kResettle{100};
  static constexpr std::chrono::milliseconds kRelearn{250};
  static constexpr std::chrono::milliseconds kQuickWindow{50};
  /// How far the device may seem to move at once before it counts as a jump.
  static constexpr std::chrono::milliseconds kJump{20};
  /// What the device says is taken as the most it has played in each stretch this long:
  /// a device that tells its place in blocks is right about it just after each block, and
  /// an answer read late makes the device seem behind, never ahead.
  static constexpr std::chrono::milliseconds kWindow{250};
  /// How quickly the estimate follows the device: a time constant.
  static constexpr std::chrono::milliseconds kFollow{1000};
  /// How far the estimate must be from the correction before the correction moves to it.
  static constexpr std::chrono::milliseconds kStep{2};

  /// For a device of |rate| samples a second, taken to be where it should be until told
  /// otherwise.
  explicit DeviceClock(std::uint32_t rate);

  /// At |at| on the stream's clock (the song's, from the stream's first sample), the
  /// device had played the stream up to sample |heard|.
  void Observe(SongTime at, std::int64_t heard);
  /// Started afresh (run dry, say): where it stands is learned anew as an offset, followed.
  // So the song stays on its clock; the drift so far is kept.
  void Relearn() { Idle(false); }
  /// Gone on after a stop: where the device stands is learned anew as the norm.
  // The correction is kept, so that the sound goes on from where it stopped.
  void Rebase() { Idle(true); }
  /// The samples to add to the stream sample a song time has on the song's clock for the
  /// sample the device plays at that time: negative for a device that runs slow, or that
  /// has started afresh further behind.
  std::int64_t correction() const { return correction_; }
  /// The part of the correction that is drift, in samples: what no jump changes.
  double drift() const { return estimate_; }
  /// Where the device stands is being learned anew after a jump: once it is, the
  /// correction moves by the jump at once.
  bool relearning() const { return phase_ != Phase::kFollowing && has_norm_ && !rebase_; }

 private:
  enum class Phase { kIdle, kSettling, kLearning, kFollowing };

  // Takes |ahead|, the most the device was ahead of the song's clock in the stretch that
  // ended at |at|.
  void Take(SongTime at, double ahead);
  // Learns where the device stands anew: as its norm with |rebase|, else as an offset.
  void Idle(bool rebase);
  // Moves the correction to the drift and offset when they are kStep or more from it.
  void Correct();
  // Moves the estimate on to |at| by the drift's rate; gives the time since the last move.
  double Coast(SongTime at);

  const double rate_;
  Phase phase_ = Phase::kIdle;
  bool in_window_ = false;
  SongTime window_end_{0};
  double window_most_ = 0;
  SongTime phase_end_{0};
  double learned_sum_ = 0;
  int learned_count_ = 0;
  double learned_low_ = 0, learned_high_ = 0;  // the range of what was learned
  bool has_norm_ = false;
  bool rebase_ = false;    // what is learned next is the norm
  double norm_ = 0;        // where the device stood, against the song's clock, at first
  double offset_ = 0;      // how far it has jumped since, in samples
  double estimate_ = 0;    // how far it has drifted since, in samples, smoothed
  double drift_rate_ = 0;  // how fast, in samples a second
  SongTime last_at_{0};
  std::int64_t correction_ = 0;
  // The loop as it was at |at|, before the last stretch was taken in.
  struct Loop {
    double estimate = 0, drift_rate = 0;
    SongTime at{0};
  } before_;
};

}  // namespace songs
