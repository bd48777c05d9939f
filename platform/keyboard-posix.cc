#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/keyboard.h"

namespace songs {
namespace {

int OpenTerminal() {
  int tty;
  do {
    tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  } while (tty < 0 && errno == EINTR);
  return tty;
}

KeyTime MonotonicNow() {
  return std::chrono::duration_cast<KeyTime>(std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

TerminalKeyboard::TerminalKeyboard() : tty_(OpenTerminal()), mode_(tty_) {}

TerminalKeyboard::~TerminalKeyboard() {
  mode_.Leave();
  if (tty_ >= 0) ::close(tty_);
}

bool TerminalKeyboard::KeyTest() { return Fill(false); }

KeyCode TerminalKeyboard::KeyRead() { return Fill(true) ? decoder_.TakeCode() : 0; }

bool TerminalKeyboard::Fill(bool block) {
  // Bytes are read one at a time and only as far as the next key needs, so
  // that keys not taken stay in the terminal for the shell.
  while (!decoder_.HasCode() || decoder_.Pending()) {
    if (!mode_.on()) break;
    const KeyTime now = MonotonicNow();
    timespec wait{0, 0};
    const timespec* timeout = &wait;
    if (decoder_.Pending()) {
      const KeyTime left = decoder_.SettlesAt() > now ? decoder_.SettlesAt() - now : KeyTime(0);
      wait = {static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
    } else if (block) {
      timeout = nullptr;
    }
    pollfd terminal{tty_, POLLIN, 0};
    const int ready = ::ppoll(&terminal, 1, timeout, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (!decoder_.Pending()) break;  // no key
      decoder_.Settle(MonotonicNow());
      continue;
    }
    if (ready < 0 || !(terminal.revents & POLLIN)) break;  // the terminal has gone
    char byte = 0;
    const ssize_t got = ::read(tty_, &byte, 1);
    if (got == 1)
      decoder_.Feed(byte, MonotonicNow());
    else if (got == 0 || errno != EINTR)
      break;
  }
  if (!decoder_.HasCode()) decoder_.SettleAll();
  return decoder_.HasCode();
}

}  // namespace songs
