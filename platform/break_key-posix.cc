/*
 * Routes the break key through the signal notes, with SIGINT as key.
 */
#include <csignal>

#include "platform/break_key.h"
#include "platform/signal_note.h"

namespace songs {

void InstallBreakHandler() { CatchWithNote(SIGINT); }

bool BreakPressed() { return SignalNoted(SIGINT); }

}  // namespace songs
