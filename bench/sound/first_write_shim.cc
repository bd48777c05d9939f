// Preloaded into a program under the benchmark: notes, in the file that
// SONGS_FIRST_WRITE names, the monotonic clock at its first snd_pcm_writei,
// and then passes every call on to ALSA: the library the program was linked
// with, or else the one it loaded itself (songp, which loads it only for the
// sound card, so that the shim brings in no library of its own).
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern "C" snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t size) {
  static std::atomic<bool> noted{false};
  if (!noted.exchange(true)) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (const char* path = std::getenv("SONGS_FIRST_WRITE")) {
      char line[64];
      const int n = std::snprintf(line, sizeof line, "%lld\n",
                                  static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
      const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) {
        if (::write(fd, line, static_cast<std::size_t>(n)) < 0) {
        }
        ::close(fd);
      }
    }
  }
  using Write = snd_pcm_sframes_t (*)(snd_pcm_t*, const void*, snd_pcm_uframes_t);
  static const auto next = [] {
    void* found = dlsym(RTLD_NEXT, "snd_pcm_writei");
    if (found == nullptr) {
      if (void* loaded = dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD))
        found = dlsym(loaded, "snd_pcm_writei");
    }
    return reinterpret_cast<Write>(found);
  }();
  return next != nullptr ? next(pcm, buffer, size) : -ENOSYS;
}
