#include <csignal>

#include "platform/break_key.h"

namespace songs {
namespace {

volatile std::sig_atomic_t g_break_pressed = 0;

extern "C" void NoteBreak(int) { g_break_pressed = 1; }

}  // namespace

void InstallBreakHandler() {
  struct sigaction action {};
  action.sa_handler = NoteBreak;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

bool BreakPressed() { return g_break_pressed != 0; }

}  // namespace songs
