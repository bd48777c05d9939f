// The terminal's foreground job: the one job that may change the terminal's
// settings or drop its input; the terminal stops any other for trying.
#pragma once

namespace songs {

/// True when the program is the foreground job of the terminal |tty| (an open
/// handle; -1 for none, never in front). Safe in a signal handler.
bool InForeground(int tty);

}  // namespace songs
