/*
 * Keeps one flag for each signal number, set by the handler and read or cleared by ordinary code.
 */
#include <csignal>

#include "platform/signal_note.h"

namespace songs {
namespace {

volatile std::sig_atomic_t g_noted[NSIG];

extern "C" void NoteSignal(int signal) { g_noted[signal] = 1; }

bool Valid(int signal) { return signal > 0 && signal < NSIG; }

}  // namespace

bool CatchWithNote(int signal, struct sigaction* found) {
  struct sigaction before {};
  // Asks for the present action without changing it, so an ignored signal is not caught even
  // briefly.
  if (::sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) return false;
  if (found) *found = before;
  struct sigaction note {};
  note.sa_handler = NoteSignal;
  sigemptyset(&note.sa_mask);
  note.sa_flags = 0;
  return ::sigaction(signal, &note, nullptr) == 0;
}

bool SignalNoted(int signal) { return Valid(signal) && g_noted[signal] != 0; }

bool TakeSignalNote(int signal) {
  if (!SignalNoted(signal)) return false;
  // Several arrivals before this make one note.
  g_noted[signal] = 0;
  return true;
}

}  // namespace songs
