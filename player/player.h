// songp: plays a song file through the speaker, one dot per record, until its
// end or until Esc.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/sound/speaker.h"
#include "platform/terminal/keyboard.h"

namespace songs {

/// Where the player gets the speaker a song plays through, timed by the song's
/// |clock|.
using SpeakerSource = std::function<std::unique_ptr<Speaker>(Clock& clock)>;

/// What the player plays with.
struct PlayerDevices {
  Console& console;
  FileSystem& files;
  Keyboard& keyboard;
  Clock& clock;
  /// Called once the song file is open and about to play.
  SpeakerSource open_speaker;
};

/// Runs the player on |args| (the song file; further words are ignored) and
/// gives the exit status; --help or --version alone is answered on standard
/// output.
int RunPlayer(const std::vector<std::string>& args, PlayerDevices& devices);

/// songp as it runs: the program started, then RunPlayer on the terminal's
/// console and keyboard, the real files and the system clock, with the speaker
/// |open_speaker| gives.
int PlayOnTerminal(const std::vector<std::string>& args, const SpeakerSource& open_speaker);

}  // namespace songs
