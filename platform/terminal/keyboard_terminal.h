// The keyboard of the controlling terminal: its bytes decoded into key codes,
// read in the terminal's key mode, the player's signals let in while it waits.
#pragma once

#include <chrono>

#include "platform/clock.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/signals.h"
#include "platform/terminal/terminal_mode.h"

namespace songs {

/// The controlling terminal's keyboard. Without a terminal, and while not
/// attached, no key is ever waiting.
class TerminalKeyboard : public Keyboard {
 public:
  /// Reads the controlling terminal open at |tty| (ControllingTerminal's
  /// handle, which outlives the keyboard; -1 for none); waits on the song's
  /// |clock|, letting in the player's |signals|.
  TerminalKeyboard(int tty, Clock& clock, PlayerSignals& signals);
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
  int tty_;
  bool gone_ = false;  // the terminal has hung up
  TerminalMode mode_;
  KeyDecoder decoder_;
};

}  // namespace songs
