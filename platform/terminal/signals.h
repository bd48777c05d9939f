// The player's answer to the signals that end, stop and continue it: the
// terminal is put back and the speaker silenced on every way out.
#pragma once

#include "platform/clock.h"
#include "platform/sound/speaker.h"
#include "platform/terminal/keyboard.h"

namespace songs {

/// While one lives (one at a time):
/// - SIGTERM, SIGHUP, SIGQUIT release the keyboard, mute the speaker, and end
///   the program by the signal as it would have without the player;
/// - SIGTSTP (Ctrl-Z), SIGTTIN, SIGTTOU release the keyboard, mute the speaker,
///   stand the song clock still and stop the program;
/// - SIGCONT runs the song clock on, wakes the clock's wait and is noted for
///   TakeContinued().
/// A signal that was ignored when it was made (as under nohup) stays ignored.
class PlayerSignals {
 public:
  PlayerSignals(Keyboard& keyboard, Speaker& speaker, Clock& clock);
  /// Puts back the handlers found.
  ~PlayerSignals();
  PlayerSignals(const PlayerSignals&) = delete;
  PlayerSignals& operator=(const PlayerSignals&) = delete;

  /// True, once, when the program has been continued since the last call.
  bool TakeContinued();
};

}  // namespace songs
