#include "platform/sound/speaker_choice.h"

#include "platform/sound/speaker_alsa.h"
#include "platform/sound/speaker_pcspkr-linux.h"
#include "platform/sound/speaker_silent.h"

namespace songs {
namespace {

// Opens one kind of speaker: the speaker, or null with |*why_not| saying why.
using SpeakerKindOpener = std::unique_ptr<Speaker> (*)(Clock& clock, const SoundLossReport& lost,
                                                       std::string* why_not);

// The speakers to try, best first: the PC's own speaker, then the sound card
// sounding as it would.
constexpr SpeakerKindOpener kSpeakers[] = {
    &OpenPcSpeaker,
    &OpenAlsaSpeaker,
};

}  // namespace

std::unique_ptr<Speaker> ChooseSpeaker(Clock& clock, const SoundLossReport& lost, std::string* why_silent) {
  std::string reasons;
  for (const SpeakerKindOpener open : kSpeakers) {
    std::string why_not;
    if (auto speaker = open(clock, lost, &why_not)) {
      why_silent->clear();
      return speaker;
    }
    reasons += (reasons.empty() ? "" : "; ") + why_not;
  }
  *why_silent = reasons;
  return std::make_unique<SilentSpeaker>();
}

}  // namespace songs
