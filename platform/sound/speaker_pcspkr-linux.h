// The PC's own speaker, through the kernel's input device for it: each tone
// is an EV_SND / SND_TONE event carrying the frequency, 0 for silence.
#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/sound/speaker.h"

namespace songs {

/// Where udev links the input device of the kernel's PC speaker driver.
inline constexpr char kPcSpeakerDevice[] = "/dev/input/by-path/platform-pcspkr-event-spkr";
/// Where the kernel's input devices are (event0, event1 ...), with or without udev.
inline constexpr char kInputDevices[] = "/dev/input";

class PcSpeaker : public ToneSpeaker {
 public:
  /// Opens the input device at |path| for writing; null, with |*why_not| saying why,
  /// when it will not open.
  static std::unique_ptr<PcSpeaker> Open(const std::string& path, std::string* why_not);
  /// Opens the device at |link|; when |link| is missing (no udev made it), the
  /// first of |input_dir|/eventN that can sound a tone (EV_SND with SND_TONE).
  /// Null, with |*why_not| naming what was tried, when neither works.
  static std::unique_ptr<PcSpeaker> Find(const std::string& link, const std::string& input_dir,
                                         std::string* why_not);
  /// Silences the speaker and closes the device. While it is open, a crash
  /// silences it too (crash_cleanup.h).
  ~PcSpeaker() override;
  PcSpeaker(const PcSpeaker&) = delete;
  PcSpeaker& operator=(const PcSpeaker&) = delete;

  void ToneStop(SongTime at) override;
  /// Nothing to wait for: the kernel has sounded every change already.
  void Drain() override {}
  void Mute() override;
  void Resume() override;

 protected:
  /// Sounds at once: the kernel plays each tone as it comes.
  void Sound(std::uint16_t frequency, SongTime at) override;

 private:
  explicit PcSpeaker(int fd);
  // Hands the kernel a tone of |frequency| Hz, 0 for silence.
  void Send(int frequency) const;

  const int fd_;
  int tone_ = 0;  // the frequency sounding, 0 when stopped
};

/// The PC speaker at kPcSpeakerDevice or, without that link, in kInputDevices;
/// null with |*why_not| saying why.
std::unique_ptr<Speaker> OpenPcSpeaker(Clock& clock, const SoundLossReport& lost, std::string* why_not);

}  // namespace songs
