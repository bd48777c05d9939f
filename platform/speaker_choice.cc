/*
 * Hands back a silent speaker and the reason for it; |why_silent| must not be null.
 */
#include "platform/speaker_choice.h"

#include "platform/speaker_silent.h"

namespace songs {

std::unique_ptr<Speaker> ChooseSpeaker(Clock&, std::string* why_silent) {
  *why_silent = "no sound output is built in";
  return std::make_unique<SilentSpeaker>();
}

}  // namespace songs
