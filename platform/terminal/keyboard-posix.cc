#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/terminal/keyboard.h"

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
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return KeyTime(std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec);
}

// Keys are read only between records, but an ESC must be timed from when it
// was typed, not from when it is read: an Esc typed during a record has stood
// alone long enough by the record's end. The terminal signals its input
// (SIGIO), and the handler notes when input first came that is not read yet
// (0: no such input known).
std::atomic<std::int64_t> g_input_since{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

void NoteInputNow() noexcept {
  std::int64_t none = 0;
  g_input_since.compare_exchange_strong(none, MonotonicNow().count());
}

extern "C" void OnTerminalInput(int) {
  const int saved_errno = errno;
  NoteInputNow();
  errno = saved_errno;
}

// Turns the terminal's input signal on or off for |tty|. Async-signal-safe.
void SignalInput(int tty, bool on) noexcept {
  const int flags = ::fcntl(tty, F_GETFL);
  if (flags >= 0) ::fcntl(tty, F_SETFL, on ? flags | O_ASYNC : flags & ~O_ASYNC);
}

// The most bytes a key test reads: twice the longest key sequence a terminal
// sends (8 bytes, as ESC ESC [ 2 4 ; 5 ~), so that one test takes a key whole.
constexpr std::size_t kBytesPerKeyTest = 16;

bool InputWaits(int tty) {
  int count = 0;
  return ::ioctl(tty, FIONREAD, &count) == 0 && count > 0;
}

}  // namespace

TerminalKeyboard::TerminalKeyboard() : tty_(OpenTerminal()), mode_(tty_) {
  if (tty_ < 0) return;
  struct sigaction action {};
  action.sa_handler = OnTerminalInput;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGIO, &action, &found_input_signal_);
  ::fcntl(tty_, F_SETOWN, ::getpid());
}

TerminalKeyboard::~TerminalKeyboard() {
  Release();
  if (tty_ < 0) return;
  ::sigaction(SIGIO, &found_input_signal_, nullptr);
  ::close(tty_);
}

void TerminalKeyboard::Attach() {
  if (!mode_.Enter()) return;
  SignalInput(tty_, true);
  if (InputWaits(tty_)) NoteInputNow();
}

void TerminalKeyboard::Release() noexcept {
  if (tty_ >= 0) SignalInput(tty_, false);
  mode_.Leave();
}

KeyTime TerminalKeyboard::ArrivalOfNextByte() {
  const std::int64_t since = g_input_since.load();
  return since != 0 ? KeyTime(since) : MonotonicNow();
}

void TerminalKeyboard::NoteRead() {
  // Bytes that waited together came together, as far as anyone can tell: they
  // keep the time of the oldest until none is left.
  if (InputWaits(tty_)) return;
  // Forgotten, then looked at again: a byte that came in between is noted by
  // the signal, or here.
  g_input_since.store(0);
  if (InputWaits(tty_)) NoteInputNow();
}

bool TerminalKeyboard::KeyTest() { return Fill(false); }

KeyCode TerminalKeyboard::KeyRead() { return Fill(true) ? decoder_.TakeCode() : 0; }

bool TerminalKeyboard::Fill(bool block) {
  // Bytes are read one at a time and only as far as the next key needs, so
  // that keys not taken stay in the terminal for the shell. A call that need
  // not wait reads at most kBytesPerKeyTest of them, so that a paste costs
  // each record little; the rest is read by the next.
  std::size_t read = 0;
  while (!decoder_.HasCode() || decoder_.Pending()) {
    if (read >= kBytesPerKeyTest && (decoder_.HasCode() || !block)) return decoder_.HasCode();
    if (!mode_.on()) break;
    const KeyTime now = MonotonicNow();
    timespec wait{0, 0};
    const timespec* timeout = &wait;
    if (decoder_.Pending()) {
      const KeyTime left = decoder_.SettlesAt() > now ? decoder_.SettlesAt() - now : KeyTime(0);
      wait = {static_cast<time_t>(left.count() / 1'000'000'000),
              static_cast<long>(left.count() % 1'000'000'000)};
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
    if (got == 1) {
      decoder_.Feed(byte, ArrivalOfNextByte());
      NoteRead();
      ++read;
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  if (!decoder_.HasCode()) decoder_.SettleAll();
  return decoder_.HasCode();
}

}  // namespace songs
