/*
 * Switches the terminal into key mode and back, with the found settings registered for crash
 * cleanup around the switch.
 */
#include <unistd.h>

#include "platform/crash_cleanup.h"
#include "platform/foreground.h"
#include "platform/interrupt.h"
#include "platform/terminal/terminal_mode.h"

namespace songs {
namespace {

int SetTerminal(int tty, const termios& settings) {
  return RetryOnInterrupt([&] { return ::tcsetattr(tty, TCSANOW, &settings); });
}

}  // namespace

bool TerminalMode::Enter() {
  // on_ is tested before tcgetattr, so a repeated Enter never overwrites found_ with the key-mode
  // settings.
  if (tty_ < 0 || on_ || !InForeground(tty_) || ::tcgetattr(tty_, &found_) != 0) return on_;
  termios keys = found_;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  keys.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  // Registered before the change, so that no crash can fall between the two.
  KeepTerminalForCrash(tty_, found_);
  on_ = SetTerminal(tty_, keys) == 0;
  if (!on_) ForgetTerminalForCrash();
  return on_;
}

void TerminalMode::Leave() {
  if (!on_) return;
  if (InForeground(tty_)) SetTerminal(tty_, found_);
  on_ = false;
  // Comes last, so a crash during the restore is still covered.
  ForgetTerminalForCrash();
}

}  // namespace songs
