/*
 * Points ALSA's default device at a file through a configuration written on construction, so that
 * a test can read back what was played as 16-bit samples.
 */
#include "tests/support/alsa_capture.h"

#include "platform/sound/speaker_pcspkr-linux.h"
#include "tests/support/file_bytes.h"
#include "tests/support/wave_analysis.h"

namespace songs::testing {

AlsaCapture::AlsaCapture() : config_(dir_ / "asound.conf"), capture_(dir_ / "capture.raw") {
  // The "!" replaces any earlier default; plug converts every stream to 48000 Hz mono S16_LE, and
  // "raw" adds no header, so samples() needs no parsing.
  WriteFileBytes(config_, R"(# The capture: whatever "default" plays, into a file.
pcm.!default {
  type plug
  slave {
    pcm {
      type file
      slave.pcm { type null }
      file ")" + capture_ + R"("
      format "raw"
      perm 0644
    }
    format S16_LE
    rate 48000
    channels 1
  }
}
)");
}

AlsaCapture::AlsaCapture(const std::string& config_text)
    : config_(dir_ / "asound.conf"), capture_(dir_ / "capture.raw") {
  WriteFileBytes(config_, config_text);
}

std::vector<std::int16_t> AlsaCapture::samples() const { return ReadPcmFile(capture_); }

bool PcSpeakerWouldBeChosen() {
  std::string why_not;
  return PcSpeaker::Find(kPcSpeakerDevice, kInputDevices, &why_not) != nullptr;
}

}  // namespace songs::testing
