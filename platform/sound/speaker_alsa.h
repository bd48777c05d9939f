// The sound card, through ALSA's "default" device (which also reaches
// PipeWire and PulseAudio), sounding as the PC speaker would.
#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/sound/pcm_output.h"
#include "platform/sound/speaker.h"

namespace songs {

/// Opens the ALSA playback device |name| for 16-bit mono samples, keeping ALSA's own
/// messages off the terminal; null, with |*why_not| saying why, when it will not open.
std::unique_ptr<PcmOutput> OpenAlsaOutput(const char* name, std::string* why_not);

/// The PC speaker emulated on ALSA's "default" device, timed by |clock|; null, with
/// |*why_not| saying why, when the device will not open.
std::unique_ptr<Speaker> OpenAlsaSpeaker(Clock& clock, std::string* why_not);

}  // namespace songs
