// An ALSA configuration for tests in which "default" is the file plugin: all
// that is played goes, as raw 16-bit little-endian mono samples at 48 kHz, into
// a file. ALSA reads it from ALSA_CONFIG_PATH, set only for the program tested.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace songs::testing {

class AlsaCapture {
 public:
  static constexpr int kRate = 48000;

  /// A configuration with the capturing "default" device.
  AlsaCapture();
  /// A configuration of its own text (for a "default" that is missing or broken).
  explicit AlsaCapture(const std::string& config_text);

  /// The environment entry that makes ALSA take this configuration.
  std::string environment() const { return "ALSA_CONFIG_PATH=" + config_; }
  /// The samples captured so far.
  std::vector<std::int16_t> samples() const;

 private:
  TempDir dir_;
  std::string config_;
  std::string capture_;
};

/// True when the machine's PC speaker would be chosen before the sound card.
bool PcSpeakerWouldBeChosen();

}  // namespace songs::testing
