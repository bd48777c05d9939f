// The keyboard as the player reads it: the PC keyboard service's key test and
// key read; and the player's wait, in which the keystrokes come in as they are
// typed.
#pragma once

#include "platform/clock.h"
#include "platform/terminal/key_decoder.h"

namespace songs {

class Keyboard {
 public:
  virtual ~Keyboard() = default;

  /// Takes the terminal for reading keys one by one, when the program is its
  /// foreground job; does nothing when taken already. A background job leaves
  /// it alone.
  virtual void Attach() = 0;
  /// Puts the terminal back exactly as Attach found it; keys typed ahead stay
  /// for the shell. Does nothing when not attached.
  virtual void Release() = 0;
  /// The player's wait: until |deadline| on the song's clock, taking the bytes
  /// of the next key as they come, each timed as it comes. Gives 0 at
  /// |deadline|, or sooner the first signal noted meanwhile (PlayerSignals).
  virtual int WaitUntil(SongTime deadline) = 0;
  /// True when a key code is waiting; takes nothing. A lone ESC that has just
  /// come is waited out (at most kEscDelay) to tell Esc from a key's sequence.
  /// Reads a few bytes at most (16); the rest is read by the next wait.
  virtual bool KeyTest() = 0;
  /// Takes the next key code, waiting for a keystroke if none is there; 0 at
  /// once when there is no keyboard to wait for.
  virtual KeyCode KeyRead() = 0;
};

}  // namespace songs
