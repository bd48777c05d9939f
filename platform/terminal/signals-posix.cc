#include <signal.h>

#include <atomic>
#include <cerrno>

#include "platform/terminal/signals.h"

namespace songs {
namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int kAllSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
constexpr int kSignalCount = sizeof kAllSignals / sizeof kAllSignals[0];

std::atomic<Keyboard*> g_keyboard{nullptr};
std::atomic<Speaker*> g_speaker{nullptr};
std::atomic<Clock*> g_clock{nullptr};
std::atomic<bool> g_continued{false};

struct sigaction g_found[kSignalCount];
bool g_installed[kSignalCount];

// Puts the terminal back and silences the speaker.
void LetGo() {
  if (Keyboard* keyboard = g_keyboard.load()) keyboard->Release();
  if (Speaker* speaker = g_speaker.load()) speaker->Mute();
}

// Delivers |signal| again with its default action, at once.
void RaiseDefault(int signal, struct sigaction* mine) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signal, &standard, mine);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signal);
  pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
  raise(signal);
}

void GoOn() {
  NoteProcessContinued();
  g_continued.store(true);
  if (Clock* clock = g_clock.load()) clock->Wake();
}

extern "C" void OnEnd(int signal) {
  LetGo();
  RaiseDefault(signal, nullptr);
}

extern "C" void OnStop(int signal) {
  const int saved_errno = errno;
  LetGo();
  NoteProcessStopping();
  struct sigaction mine {};
  RaiseDefault(signal, &mine);
  // Continued; or never stopped, as a job whose shell has gone is not.
  sigaction(signal, &mine, nullptr);
  GoOn();
  errno = saved_errno;
}

extern "C" void OnContinue(int) {
  const int saved_errno = errno;
  GoOn();
  errno = saved_errno;
}

template <std::size_t N>
bool IsIn(const int (&signals)[N], int signal) {
  for (int s : signals)
    if (s == signal) return true;
  return false;
}

}  // namespace

PlayerSignals::PlayerSignals(Keyboard& keyboard, Speaker& speaker, Clock& clock) {
  g_keyboard.store(&keyboard);
  g_speaker.store(&speaker);
  g_clock.store(&clock);
  g_continued.store(false);
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (int signal : kAllSignals) sigaddset(&action.sa_mask, signal);
  action.sa_flags = SA_RESTART;
  for (int k = 0; k < kSignalCount; ++k) {
    const int signal = kAllSignals[k];
    action.sa_handler = IsIn(kEndSignals, signal) ? OnEnd : IsIn(kStopSignals, signal) ? OnStop : OnContinue;
    g_installed[k] = false;
    if (sigaction(signal, nullptr, &g_found[k]) != 0) continue;
    if (signal != SIGCONT && g_found[k].sa_handler == SIG_IGN) continue;
    g_installed[k] = sigaction(signal, &action, nullptr) == 0;
  }
}

PlayerSignals::~PlayerSignals() {
  for (int k = 0; k < kSignalCount; ++k)
    if (g_installed[k]) sigaction(kAllSignals[k], &g_found[k], nullptr);
  g_keyboard.store(nullptr);
  g_speaker.store(nullptr);
  g_clock.store(nullptr);
}

bool PlayerSignals::TakeContinued() { return g_continued.exchange(false); }

}  // namespace songs
