#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/break_key.h"
#include "platform/console.h"
#include "platform/output.h"
#include "platform/standard_error.h"

namespace songs {

TerminalConsole::TerminalConsole() {
  do {
    tty_ = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  } while (tty_ < 0 && errno == EINTR);
}

TerminalConsole::~TerminalConsole() {
  if (tty_ >= 0) ::close(tty_);
}

void TerminalConsole::Show(std::string_view text) { WriteAll(tty_ >= 0 ? tty_ : StandardErrorHandle(), text); }

void TerminalConsole::FlushInput() {
  if (tty_ >= 0) ::tcflush(tty_, TCIFLUSH);
}

bool TerminalConsole::BreakPending() { return BreakPressed(); }

}  // namespace songs
