// songp <in_file>: plays a song file on the speaker.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/sound/speaker_choice.h"
#include "platform/startup.h"
#include "player/player.h"

namespace {

// The machine's speaker; when there is none that sounds, the silent one, with
// one line on standard error that says why.
std::unique_ptr<songs::Speaker> OpenSoundOutput(songs::Clock& clock) {
  std::string why;
  std::unique_ptr<songs::Speaker> speaker = songs::ChooseSpeaker(clock, &why);
  if (!why.empty()) std::fprintf(stderr, "songp: no sound output found: %s\n", why.c_str());
  return speaker;
}

}  // namespace

int main(int argc, char** argv) {
  return songs::PlayOnTerminal(songs::ProgramArguments(argc, argv), OpenSoundOutput);
}
