// The keyboard as the player reads it: the PC keyboard service's key test and
// key read, fed from the terminal.
#pragma once

#include <signal.h>

#include "platform/terminal/key_decoder.h"
#include "platform/terminal/terminal_mode.h"

namespace songs {

class Keyboard {
 public:
  virtual ~Keyboard() = default;

  /// Takes the terminal for reading keys one by one, when the program is in
  /// the foreground; again after a stop. A background job leaves it alone.
  virtual void Attach() = 0;
  /// Puts the terminal back exactly as Attach found it; keys typed ahead stay
  /// for the shell. Async-signal-safe; harmless when not attached.
  virtual void Release() noexcept = 0;
  /// True when a key code is waiting; takes nothing. A lone ESC that has just
  /// come is waited out (at most kEscDelay) to tell Esc from a key's sequence.
  /// Reads a few bytes at most (16); what is left is read at the next test.
  virtual bool KeyTest() = 0;
  /// Takes the next key code, waiting for a keystroke if none is there; 0 at
  /// once when there is no keyboard to wait for.
  virtual KeyCode KeyRead() = 0;
};

/// The controlling terminal's keyboard (/dev/tty). Without a terminal, and
/// while not attached, no key is ever waiting.
class TerminalKeyboard : public Keyboard {
 public:
  TerminalKeyboard();
  ~TerminalKeyboard() override;
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

  void Attach() override;
  void Release() noexcept override;
  bool KeyTest() override;
  KeyCode KeyRead() override;

 private:
  // Reads bytes until a key code is ready and no byte waits for the rest of
  // its key; with |block|, waits for a keystroke. True when a code is ready.
  bool Fill(bool block);

  // When the oldest byte not yet read came, as far as known.
  KeyTime ArrivalOfNextByte();
  // After a read: forgets that time once no byte waits in the terminal.
  void NoteRead();

  int tty_ = -1;
  TerminalMode mode_;
  struct sigaction found_input_signal_ {};
  KeyDecoder decoder_;
};

}  // namespace songs
