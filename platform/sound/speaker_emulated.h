// The PC speaker emulated on a PCM device: a render thread opens the device,
// makes the square wave, sample-exact to the song's schedule, a fixed short
// delay behind the song's clock, and hands it to the device. The device is
// never waited on for long: one that fails again and again or stops answering
// is given up, and the song goes on silently on its clock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/sound/pcm_output.h"
#include "platform/sound/speaker.h"

namespace songs {

class EmulatedSpeaker : public ToneSpeaker {
 public:
  /// How far behind the song's clock the samples are made, so that every change is in
  /// before its sample is made.
  static constexpr std::chrono::milliseconds kRenderDelay{15};
  /// The wave's level, of full scale: moderate, and with the edges' overshoot far from clipping.
  static constexpr float kLevel = 0.25f;
  /// How long the device may take to open before it counts as not answering.
  static constexpr std::chrono::milliseconds kOpenPatience{1000};
  /// How long one call into the device may take before it counts as not answering; the
  /// longest a playing device may take no sample while the song's last sound is awaited.
  static constexpr std::chrono::milliseconds kCallPatience{250};
  /// The longest a playing device may take no sample before it counts as not answering:
  /// a sound server stopped for a few seconds comes back, and the song's sound with it.
  static constexpr std::chrono::milliseconds kStallPatience{4000};

  /// Opens the device, on the render thread: null, with |*why_not| saying why, when it
  /// will not.
  using OutputOpener = std::function<std::unique_ptr<PcmOutput>(std::string* why_not)>;

  /// What the render thread has done so far.
  struct Stats {
    std::chrono::nanoseconds cpu_time{0};  ///< CPU time the render thread has used while running
    std::int64_t samples = 0;              ///< samples made
    std::int64_t refused = 0;              ///< samples the device did not take in time
    int late_changes = 0;                  ///< changes that came after their sample was made
    unsigned underruns = 0;                ///< the device's underruns, recovered
    std::int64_t clock_correction = 0;     ///< samples by which the changes are moved for the device's clock
    std::int64_t clock_drift = 0;          ///< of which its drift, the rest its jumps (starts afresh)
    bool lost = false;                     ///< the device has been given up
  };

  /// Starts the render thread, which opens its device with |open| and then sounds the
  /// changes on it, timed by |clock|; |name| names the device in messages. When the
  /// device is given up, |lost| is told why, once. Null, with |*why_not| saying why,
  /// when the thread cannot start, the device will not open or has not opened within
  /// kOpenPatience, or the break key is pressed meanwhile.
  static std::unique_ptr<EmulatedSpeaker> Start(Clock& clock, const std::string& name, OutputOpener open,
                                                SoundLossReport lost, std::string* why_not);
  /// Start on a device already open; null when the render thread cannot start.
  static std::unique_ptr<EmulatedSpeaker> Start(Clock& clock, std::unique_ptr<PcmOutput> output);
  /// Stops the thread and silences the device, waiting a moment at most for either, and
  /// not at all for a device given up.
  ~EmulatedSpeaker() override;
  EmulatedSpeaker(const EmulatedSpeaker&) = delete;
  EmulatedSpeaker& operator=(const EmulatedSpeaker&) = delete;

  void ToneStop(SongTime at) override;
  /// Makes the stream ahead, up to just before |at| and 40 ms at most, so that it wakes less often.
  void NoChangeBefore(SongTime at) override;
  /// Returns once the last change has been heard, the device is given up, or, for a
  /// device that plays on but slowly, at most half a second after the last change.
  void Drain() override;
  /// Makes nothing more: what the device holds plays out.
  void Mute() override;
  void Resume() override;

  /// The render thread's figures so far.
  Stats stats();

 protected:
  void Sound(std::uint16_t frequency, SongTime at) override;

 private:
  class Engine;  // all the render thread shares, kept alive by it as long as it runs

  EmulatedSpeaker(std::shared_ptr<Engine> engine, std::thread thread);

  std::shared_ptr<Engine> engine_;
  std::thread thread_;
};

}  // namespace songs
