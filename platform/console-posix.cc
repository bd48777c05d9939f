/*
 * Carries out the console's device steps on the terminal handle; without one, output goes to
 * standard error and no write counts as stopping.
 */
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "platform/break_key.h"
#include "platform/console.h"
#include "platform/foreground.h"
#include "platform/output.h"
#include "platform/standard_error.h"

namespace songs {

void TerminalConsole::Show(std::string_view text) {
  WriteAll(tty_ >= 0 ? tty_ : StandardErrorHandle(), text);
}

void TerminalConsole::FlushInput() {
  if (InForeground(tty_)) ::tcflush(tty_, TCIFLUSH);
}

bool TerminalConsole::BreakPending() { return BreakPressed(); }

bool TerminalConsole::WriteWouldStop() {
  // The terminal lets a program that ignores SIGTTOU write all the same.
  struct sigaction output_stop {};
  termios settings{};
  // The null action makes sigaction only report how SIGTTOU is handled, changing nothing; a failed
  // query counts as a write that would not stop.
  return tty_ >= 0 && !InForeground(tty_) && ::tcgetattr(tty_, &settings) == 0 &&
         (settings.c_lflag & TOSTOP) && ::sigaction(SIGTTOU, nullptr, &output_stop) == 0 &&
         output_stop.sa_handler != SIG_IGN;
}

}  // namespace songs
