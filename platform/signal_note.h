// The one thing a signal handler of the song tools does: it notes its signal,
// and ordinary code acts on the note where the program next looks. The notes
// are the only state a handler reaches, apart from what a crash puts back
// (crash_cleanup.h).
#pragma once

#include <signal.h>

namespace songs {

/// Catches |signal| with the handler that notes it; a call the signal
/// interrupts is not made again. A signal that the program was started with
/// ignored stays ignored: false then. |found| receives the action found.
bool CatchWithNote(int signal, struct sigaction* found = nullptr);

/// True when |signal| has been noted.
bool SignalNoted(int signal);

/// Takes the note of |signal|: true when it had been noted.
bool TakeSignalNote(int signal);

}  // namespace songs
