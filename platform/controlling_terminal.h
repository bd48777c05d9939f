// The program's controlling terminal, /dev/tty, open once for the console and
// the keyboard alike.
#pragma once

namespace songs {

class ControllingTerminal {
 public:
  /// Opens /dev/tty for reading and writing; without a controlling terminal,
  /// there is none (handle() is -1).
  ControllingTerminal();
  /// Closes it.
  ~ControllingTerminal();
  ControllingTerminal(const ControllingTerminal&) = delete;
  ControllingTerminal& operator=(const ControllingTerminal&) = delete;

  /// The open handle, owned here, or -1 for none.
  int handle() const { return tty_; }

 private:
  int tty_;
};

}  // namespace songs
