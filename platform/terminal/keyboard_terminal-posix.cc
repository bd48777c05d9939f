#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/foreground.h"
#include "platform/interrupt.h"
#include "platform/terminal/keyboard_terminal.h"

namespace songs {
namespace {

constexpr std::chrono::nanoseconds kForever{-1};

// The most bytes a key test reads: twice the longest sequence of a key that a
// terminal sends (8 bytes, as ESC ESC [ 2 4 ; 5 ~), so that one test takes such
// a key whole. A longer run that may still be a key (up to kLongestKey bytes)
// is read on by the next waits and tests.
constexpr std::size_t kBytesPerKeyTest = 16;

bool InputWaits(int tty) {
  int count = 0;
  return ::ioctl(tty, FIONREAD, &count) == 0 && count > 0;
}

}  // namespace

TerminalKeyboard::TerminalKeyboard(int tty, Clock& clock, PlayerSignals& signals)
    : clock_(clock), signals_(signals), tty_(tty), mode_(tty_) {}

TerminalKeyboard::~TerminalKeyboard() { mode_.Leave(); }

void TerminalKeyboard::Attach() { mode_.Enter(); }

void TerminalKeyboard::Release() { mode_.Leave(); }

bool TerminalKeyboard::WantsBytes() const {
  return mode_.on() && !gone_ && (!decoder_.HasCode() || decoder_.Pending());
}

int TerminalKeyboard::WaitUntil(SongTime deadline) {
  while (true) {
    if (const int signal = PlayerSignals::TakeNoted()) return signal;
    const SongTime left = deadline - clock_.Now();
    if (left <= SongTime(0)) return 0;
    Take(left, /*let_in_signals=*/true);
  }
}

bool TerminalKeyboard::KeyTest() {
  // At most kBytesPerKeyTest bytes, so that a paste costs a record little; the
  // rest is read by the next wait, and the next test.
  for (std::size_t read = 0;
       read < kBytesPerKeyTest && WantsBytes() && (decoder_.Pending() || InputWaits(tty_)); ++read)
    Take(kForever, /*let_in_signals=*/false);
  if (gone_) decoder_.SettleAll();
  return decoder_.HasCode();
}

KeyCode TerminalKeyboard::KeyRead() {
  while (WantsBytes()) Take(kForever, /*let_in_signals=*/false);
  if (gone_) decoder_.SettleAll();
  return decoder_.HasCode() ? decoder_.TakeCode() : 0;
}

void TerminalKeyboard::Take(std::chrono::nanoseconds timeout, bool let_in_signals) {
  const bool wanted = WantsBytes();
  if (wanted && decoder_.Pending()) {
    const KeyTime settles_in = decoder_.SettlesAt() - MonotonicNow();
    if (timeout < KeyTime(0) || settles_in < timeout) timeout = std::max(settles_in, KeyTime(0));
  }
  pollfd terminal{tty_, POLLIN, 0};
  const nfds_t count = wanted ? 1 : 0;
  const int ready = let_in_signals ? signals_.Wait(&terminal, count, timeout)
                                   : PlayerSignals::Poll(&terminal, count, timeout);
  if (ready > 0) {
    char byte = 0;
    if ((terminal.revents & POLLIN) && RetryOnInterrupt([&] { return ::read(tty_, &byte, 1); }) == 1)
      decoder_.Feed(byte, MonotonicNow());
    else if (!InForeground(tty_))
      mode_.Leave();  // the terminal went to another job: taken again at fg
    else
      gone_ = true;  // hung up
  } else if (ready < 0 && errno != EINTR) {
    gone_ = true;  // no more waiting on it
  }
  if (decoder_.Pending() && decoder_.SettlesAt() <= MonotonicNow()) decoder_.Settle(MonotonicNow());
}

}  // namespace songs
