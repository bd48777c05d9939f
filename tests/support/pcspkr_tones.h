// Reading back what was sent to a file standing in for the PC speaker's device.
#pragma once

#include <string>
#include <vector>

namespace songs::testing {

/// The tones (0: silence) of the EV_SND / SND_TONE events in the file |path|, in
/// order; -1 for any other event.
std::vector<int> PcSpeakerTones(const std::string& path);

}  // namespace songs::testing
