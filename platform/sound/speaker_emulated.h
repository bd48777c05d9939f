// The PC speaker emulated on a PCM device: a render thread makes the square
// wave, sample-exact to the song's schedule, a fixed short delay behind the
// song's clock, and hands it to the device.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/sound/pcm_output.h"
#include "platform/sound/speaker.h"
#include "platform/sound/square_wave.h"

namespace songs {

class EmulatedSpeaker : public Speaker {
 public:
  /// How far behind the song's clock the samples are made, so that every change is in
  /// before its sample is made.
  static constexpr std::chrono::milliseconds kRenderDelay{15};
  /// The wave's level, of full scale: moderate, and with the edges' overshoot far from clipping.
  static constexpr float kLevel = 0.25f;

  /// What the render thread has done so far.
  struct Stats {
    std::chrono::nanoseconds cpu_time{0};  ///< CPU time the render thread has used while running
    std::int64_t samples = 0;              ///< samples made
    std::int64_t refused = 0;              ///< samples the device did not take in time
    int late_changes = 0;                  ///< changes that came after their sample was made
    unsigned underruns = 0;                ///< the device's underruns, recovered
  };

  /// Starts the render thread on |output|, timed by |clock|.
  EmulatedSpeaker(Clock& clock, std::unique_ptr<PcmOutput> output);
  /// Stops the thread and silences the device at once.
  ~EmulatedSpeaker() override;
  EmulatedSpeaker(const EmulatedSpeaker&) = delete;
  EmulatedSpeaker& operator=(const EmulatedSpeaker&) = delete;

  void ToneStart(std::uint16_t frequency, SongTime at) override;
  void ToneStop(SongTime at) override;
  void Drain() override;
  void Mute() override;
  void Resume() override;

  /// The render thread's figures so far.
  Stats stats();

 private:
  struct Change {
    SongTime at;
    std::uint32_t divisor;  // 0: silence
  };

  void Add(Change change);
  void Run();
  // Hands the changes given so far to the wave. |mutex_| held.
  void TakeChanges();
  // The sample of the stream that plays at song time |at|.
  std::int64_t StreamSample(SongTime at) const;
  // Makes the samples up to |end| and gives them to the device.
  void RenderUpTo(std::int64_t end);

  Clock& clock_;
  std::unique_ptr<PcmOutput> output_;
  const SongTime origin_;  // song time of the stream's first sample

  // Shared with the render thread under |mutex_|.
  std::mutex mutex_;
  std::condition_variable wake_;      // the render thread's tick, cut short to quit
  std::condition_variable progress_;  // the render thread has moved on
  std::vector<Change> changes_;       // given, not yet taken
  bool anchored_ = false;             // a tone has sounded: the changes have their samples
  SongTime anchor_at_{0};
  std::int64_t anchor_sample_ = 0;
  SongTime last_at_{0};
  std::int64_t drain_target_ = 0;  // the sample by which every change given has been made whole
  std::int64_t heard_ = 0;         // samples the listener has heard
  Stats stats_;

  // Read by Mute, which takes no lock.
  std::atomic<bool> quit_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> muted_{false};
  std::atomic<unsigned> mutes_{0};      // Mute calls
  std::atomic<unsigned> discarded_{0};  // Mute calls whose queued sound has been dropped

  // The render thread's own.
  SquareWave wave_;
  std::int64_t rendered_ = 0;
  std::vector<float> wave_buffer_;
  std::vector<std::int16_t> pcm_buffer_;

  std::thread thread_;
};

}  // namespace songs
