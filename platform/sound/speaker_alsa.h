// The sound card, through ALSA's "default" device (which also reaches
// PipeWire and PulseAudio), sounding as the PC speaker would.
#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/sound/pcm_output.h"
#include "platform/sound/speaker.h"

namespace songs {

/// Opens the ALSA playback device |name| for 16-bit mono samples; null, with |*why_not|
/// saying why, when it will not open. Descriptor 2 points at /dev/null from before the
/// device is opened until it is closed, so that no message of the sound libraries
/// reaches the user.
std::unique_ptr<PcmOutput> OpenAlsaOutput(const char* name, std::string* why_not);

/// The PC speaker emulated on ALSA's "default" device, timed by |clock|; null, with
/// |*why_not| saying why, when the device will not open or does not answer. |lost| is
/// told when a device that played is given up.
std::unique_ptr<Speaker> OpenAlsaSpeaker(Clock& clock, const SoundLossReport& lost, std::string* why_not);

}  // namespace songs
