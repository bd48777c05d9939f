// The keyboard as the player reads it: the PC keyboard service's key test and
// key read, fed from the terminal; and the player's wait, in which the
// keystrokes come in as they are typed.
#pragma once

#include "platform/clock.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/signals.h"
#include "platform/terminal/terminal_mode.h"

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

/// The controlling terminal's keyboard (/dev/tty). Without a terminal, and
/// while not attached, no key is ever waiting.
class TerminalKeyboard : public Keyboard {
 public:
  /// Waits on the song's |clock|, letting in the player's |signals|.
  TerminalKeyboard(Clock& clock, PlayerSignals& signals);
  ~TerminalKeyboard() override;
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

  void Attach() override;
  void Release() override;
  int WaitUntil(SongTime deadline) override;
  bool KeyTest() override;
  KeyCode KeyRead() override;

 private:
  // True while the next key wants bytes from the terminal: none is ready, or
  // bytes wait for the rest of their key. Bytes are read only as far as the
  // next key needs, so that keys not taken stay in the terminal for the shell.
  bool WantsBytes() const;
  // Waits at most |timeout| (forever when negative) for a byte that the next
  // key wants, letting the player's signals in when |let_in_signals|. Reads it
  // with its time; settles the bytes that have waited kEscDelay.
  void Take(std::chrono::nanoseconds timeout, bool let_in_signals);

  Clock& clock_;
  PlayerSignals& signals_;
  int tty_ = -1;
  bool gone_ = false;  // the terminal has hung up
  TerminalMode mode_;
  KeyDecoder decoder_;
};

}  // namespace songs
