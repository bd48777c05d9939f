// Which speaker the player sounds through.
#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/sound/speaker.h"

namespace songs {

/// The first speaker of the machine's that works, in a fixed order; a silent
/// one when none does, with |*why_silent| saying why (empty otherwise).
/// |clock| is the song's clock, which the speaker's changes are timed by.
std::unique_ptr<Speaker> ChooseSpeaker(Clock& clock, std::string* why_silent);

}  // namespace songs
