#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "platform/signal_note.h"
#include "platform/terminal/signals.h"

namespace songs {
namespace {

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The signals whose default action ends the program, apart from the crash
// signals, SIGKILL and SIGPIPE (which the program ignores), in the order they
// are acted on; then the ones that stop and continue it.
std::vector<int> PlayerSignalList() {
  std::vector<int> signals = {SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF,
                              SIGXCPU, SIGXFSZ, SIGSYS,  SIGTRAP, SIGSTKFLT, SIGPWR,  SIGIO};
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
  signals.insert(signals.end(), std::begin(kStopSignals), std::end(kStopSignals));
  signals.push_back(SIGCONT);
  return signals;
}

const std::vector<int>& PlayerSignalsInOrder() {
  static const std::vector<int> signals = PlayerSignalList();
  return signals;
}

sigset_t Just(int signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  return set;
}

// Sets |signal|'s action to its default one and lets it in; |mine| receives
// the action it had.
void LetInWithDefaultAction(int signal, struct sigaction* mine) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  ::sigaction(signal, &standard, mine);
  const sigset_t just = Just(signal);
  ::pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
}

// ppoll for at most |timeout|, forever when negative, with the signal mask |mask| (null: as it is).
int PollWithMask(pollfd* fds, nfds_t count, std::chrono::nanoseconds timeout, const sigset_t* mask) {
  const timespec limit{static_cast<time_t>(timeout.count() / 1'000'000'000),
                       static_cast<long>(timeout.count() % 1'000'000'000)};
  return ::ppoll(fds, count, timeout.count() < 0 ? nullptr : &limit, mask);
}

}  // namespace

PlayerSignals::PlayerSignals() {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  for (int signal : PlayerSignalsInOrder()) sigaddset(&blocked, signal);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &found_mask_);
}

PlayerSignals::~PlayerSignals() {
  for (int signal : PlayerSignalsInOrder())
    if (caught_[signal]) ::sigaction(signal, &found_[signal], nullptr);
  ::pthread_sigmask(SIG_SETMASK, &found_mask_, nullptr);
}

int PlayerSignals::Wait(pollfd* fds, nfds_t count, std::chrono::nanoseconds timeout) {
  // Some fifty calls, made here rather than at the start so that they do not hold
  // back the first tone. Until now each signal has waited, blocked.
  if (!catching_) {
    found_.resize(NSIG);
    for (int signal : PlayerSignalsInOrder()) caught_[signal] = CatchWithNote(signal, &found_[signal]);
    catching_ = true;
  }
  return PollWithMask(fds, count, timeout, &found_mask_);
}

int PlayerSignals::Poll(pollfd* fds, nfds_t count, std::chrono::nanoseconds timeout) {
  return PollWithMask(fds, count, timeout, nullptr);
}

int PlayerSignals::TakeNoted() {
  for (int signal : PlayerSignalsInOrder())
    if (TakeSignalNote(signal)) return signal;
  return 0;
}

bool StopsTheProgram(int signal) {
  for (int s : kStopSignals)
    if (s == signal) return true;
  return false;
}

void StopBy(int signal) {
  struct sigaction mine {};
  LetInWithDefaultAction(signal, &mine);
  ::raise(signal);
  // Continued; or never stopped.
  const sigset_t just = Just(signal);
  ::pthread_sigmask(SIG_BLOCK, &just, nullptr);
  ::sigaction(signal, &mine, nullptr);
  const sigset_t cont = Just(SIGCONT);
  const timespec no_wait{0, 0};
  ::sigtimedwait(&cont, nullptr, &no_wait);
  TakeSignalNote(SIGCONT);
}

void EndBy(int signal) {
  LetInWithDefaultAction(signal, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the signal's default action ends the program
}

}  // namespace songs
