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
#include "platform/terminal/keyboard.h"
#include "platform/sound/speaker.h"
#include "platform/startup.h"

namespace songs {

/// What the player plays with.
struct PlayerDevices {
  Console& console;
  FileSystem& files;
  Keyboard& keyboard;
  Clock& clock;
  /// Gives the speaker, once the song file is open and about to play.
  std::function<std::unique_ptr<Speaker>()> open_speaker;
};

/// Runs the player on |args| (the song file; further words are ignored) and
/// gives the exit status.
int RunPlayer(const std::vector<std::string>& args, PlayerDevices& devices);

/// The machine's speaker, timed by |clock|; when there is none that sounds,
/// the silent one, with one line on standard error that says why.
std::unique_ptr<Speaker> OpenSoundOutput(Clock& clock);

}  // namespace songs
