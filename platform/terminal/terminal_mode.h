// The terminal's settings while a song plays: keys come one by one as they are
// typed, without echo; Ctrl-C, Ctrl-Z and Ctrl-\ keep their signals.
#pragma once

#include <termios.h>

namespace songs {

class TerminalMode {
 public:
  /// Works on the terminal |tty| (an open handle; -1 for none).
  explicit TerminalMode(int tty) : tty_(tty) {}
  ~TerminalMode() { Leave(); }
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;

  /// When the program is the terminal's foreground job: keeps the settings
  /// found (a crash puts them back too) and turns line editing, echo, CR/LF
  /// translation and Ctrl-S/Ctrl-Q flow control off. Does nothing for a
  /// background job, or when already on. True when the mode is on afterwards.
  bool Enter();
  /// Puts back the settings Enter found, at once (keys typed ahead stay); a
  /// job that the terminal has been taken from leaves it to its new owner.
  /// Does nothing when the mode is off.
  void Leave();
  /// True while the mode is on.
  bool on() const { return on_; }

 private:
  int tty_;
  termios found_{};
  bool on_ = false;
};

}  // namespace songs
