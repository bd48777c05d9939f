#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/terminal/terminal_mode.h"

namespace songs {
namespace {

int SetTerminal(int tty, const termios& settings) {
  int result;
  do {
    result = ::tcsetattr(tty, TCSANOW, &settings);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

bool TerminalMode::Enter() {
  if (tty_ < 0) return false;
  // No signal handler may put back half-made settings meanwhile.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &before);
  if (!on_.load() && ::tcgetpgrp(tty_) == ::getpgrp() && ::tcgetattr(tty_, &found_) == 0) {
    termios keys = found_;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
    keys.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    if (SetTerminal(tty_, keys) == 0) on_.store(true);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return on_.load();
}

void TerminalMode::Leave() noexcept {
  if (on_.exchange(false)) {
    const int saved_errno = errno;
    SetTerminal(tty_, found_);
    errno = saved_errno;
  }
}

}  // namespace songs
