#include "platform/sound/speaker_choice.h"

#include "platform/sound/speaker_alsa.h"
#include "platform/sound/speaker_pcspkr-linux.h"
#include "platform/sound/speaker_silent.h"

namespace songs {
namespace {

using SpeakerOpener = std::unique_ptr<Speaker> (*)(Clock& clock, std::string* why_not);

// The speakers to try, best first: the PC's own speaker, then the sound card
// sounding as it would.
constexpr SpeakerOpener kSpeakers[] = {
    &OpenPcSpeaker,
    &OpenAlsaSpeaker,
};

}  // namespace

std::unique_ptr<Speaker> ChooseSpeaker(Clock& clock, std::string* why_silent) {
  std::string reasons;
  for (const SpeakerOpener open : kSpeakers) {
    std::string why_not;
    if (auto speaker = open(clock, &why_not)) {
      why_silent->clear();
      return speaker;
    }
    reasons += (reasons.empty() ? "" : "; ") + why_not;
  }
  *why_silent = reasons;
  return std::make_unique<SilentSpeaker>();
}

}  // namespace songs
