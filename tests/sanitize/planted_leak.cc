// Leaks on purpose, so that the sanitized build's tests can show that its
// suppressions leave the project's own leaks reported:
//   planted_leak own    loses a block it allocated itself
//   planted_leak alsa   opens ALSA's null device and never closes it
#include <alsa/asoundlib.h>

#include <cstdio>
#include <cstring>

namespace {

// Each step is kept out of main: inlined into it, as an optimised build does,
// the planter's pointer would stay in main's frame, out of ClearStack's reach,
// and the report would not name the planter.

int* volatile lost;

[[gnu::noinline]] void LoseABlock() {
  lost = new int[16];
  lost = nullptr;
}

[[gnu::noinline]] int LeaveAnAlsaHandleOpen() {
  snd_pcm_t* pcm = nullptr;
  const int error = snd_pcm_open(&pcm, "null", SND_PCM_STREAM_PLAYBACK, 0);
  if (error < 0) {
    std::fprintf(stderr, "planted_leak: ALSA's null device: %s\n", snd_strerror(error));
    return 1;
  }
  return 0;  // the handle is never closed
}

// Overwrites the stack below the caller, where a lost pointer may linger and
// keep its block reachable for the leak check at exit.
[[gnu::noinline]] void ClearStack() {
  volatile char scratch[64 * 1024];
  for (char& c : const_cast<char(&)[sizeof scratch]>(scratch)) c = 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "own") == 0) {
    LoseABlock();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "alsa") == 0) {
    const int status = LeaveAnAlsaHandleOpen();
    ClearStack();
    return status;
  }
  std::fprintf(stderr, "usage: planted_leak own|alsa\n");
  return 2;
}
