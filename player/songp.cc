// songp <in_file>: plays a song file on the speaker.
#include <memory>
#include <string>

#include "platform/break_key.h"
#include "platform/sound/speaker_choice.h"
#include "platform/standard_error.h"
#include "platform/startup.h"
#include "player/player.h"

namespace {

// The machine's speaker; when there is none that sounds, the silent one, with
// one line on standard error that says why. A speaker given up later says so
// in one line too.
std::unique_ptr<songs::Speaker> OpenSoundOutput(songs::Clock& clock) {
  std::string why;
  std::unique_ptr<songs::Speaker> speaker = songs::ChooseSpeaker(
      clock,
      [](const std::string& lost) { songs::WriteStandardError("songp: sound output lost: " + lost + "\n"); },
      &why);
  // After the break key, the program ends at once and says only "^C".
  if (!why.empty() && !songs::BreakPressed())
    songs::WriteStandardError("songp: no sound output found: " + why + "\n");
  return speaker;
}

}  // namespace

int main(int argc, char** argv) {
  return songs::PlayOnTerminal(songs::ProgramArguments(argc, argv), OpenSoundOutput);
}
