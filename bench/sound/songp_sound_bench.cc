// songp through a real ALSA device beside aplay of the same sound as a WAV, in
// one run: the time from exec to the first write to the device, and the cost of
// a long song (CPU share and context switches a second) played into ALSA's file
// device, whose FIFO is drained at 48 kHz as a card would take it.
//
//   songp_sound_bench [seconds of the long song [runs for the first write]]
//
// The first write is timed by first_write_shim, preloaded into both programs.
// Prints the figures and exits 1 when a target is missed.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/speaker.h"
#include "platform/sound/speaker_emulated.h"
#include "platform/sound/square_wave.h"
#include "tests/support/alsa_capture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/song_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wave_analysis.h"

namespace {

using namespace std::chrono_literals;
using songs::testing::AlsaCapture;
using songs::testing::Record;
using songs::testing::TempDir;

constexpr double kMaxFirstWriteMs = 5;
constexpr double kMaxCpuShare = 0.005;
constexpr double kMaxSwitchesASecond = 100;
constexpr int kRate = AlsaCapture::kRate;

std::int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// What one run of a program gave.
struct Run {
  double first_write_ms = -1;  // from exec; -1 when it wrote nothing
  double cpu_s = 0;
  double wall_s = 0;
  long switches = 0;  // voluntary and involuntary context switches, all threads
  int status = -1;
};

// Runs |argv| with |env| added, its standard streams on /dev/null.
Run RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& first_write_file) {
  auto* exec_at = static_cast<std::atomic<std::int64_t>*>(mmap(
      nullptr, sizeof(std::atomic<std::int64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ::unlink(first_write_file.c_str());
  const std::int64_t started = MonotonicNs();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    exec_at->store(MonotonicNs());
    execv(args[0], args.data());
    _exit(127);
  }
  Run run;
  rusage usage{};
  int status = 0;
  wait4(pid, &status, 0, &usage);
  run.wall_s = double(MonotonicNs() - started) / 1e9;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.cpu_s = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.switches = usage.ru_nvcsw + usage.ru_nivcsw;
  const std::string noted = songs::testing::ReadFileBytes(first_write_file);
  if (!noted.empty() && noted[0] != '<')
    run.first_write_ms = double(std::stoll(noted) - exec_at->load()) / 1e6;
  munmap(exec_at, sizeof(std::atomic<std::int64_t>));
  return run;
}

// The song's sound as the sound card speaker makes it, as a WAV file's bytes.
std::string Wav(const std::vector<Record>& records) {
  songs::SquareWave wave(kRate, songs::EmulatedSpeaker::kLevel);
  std::int64_t at = 0;
  for (const Record& r : records) {
    if (r.frequency >= songs::kLowestTone)
      wave.Sound(at, songs::ToneDivisor(static_cast<std::uint16_t>(r.frequency)));
    at += std::int64_t{r.duration} * kRate / 1000;
  }
  wave.Silence(at);
  const auto pcm = songs::testing::RenderPcm(wave, static_cast<std::size_t>(at));
  const auto word = [](std::string& s, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const auto data = static_cast<std::uint32_t>(pcm.size() * 2);
  std::string wav = "RIFF";
  word(wav, 36 + data, 4);
  wav += "WAVEfmt ";
  word(wav, 16, 4);
  word(wav, 1, 2);  // PCM
  word(wav, 1, 2);  // mono
  word(wav, kRate, 4);
  word(wav, kRate * 2, 4);
  word(wav, 2, 2);
  word(wav, 16, 2);
  wav += "data";
  word(wav, data, 4);
  wav.append(reinterpret_cast<const char*>(pcm.data()), data);
  return wav;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// Reads the FIFO at |path| at 48 kHz of 16-bit mono samples, as a card takes them,
// until the writer closes it.
class Drain {
 public:
  explicit Drain(const std::string& path)
      : thread_([path] {
          const int fd = ::open(path.c_str(), O_RDONLY);
          if (fd < 0) return;
          const auto start = std::chrono::steady_clock::now();
          std::int64_t read_bytes = 0;
          char buffer[4800];
          for (;;) {
            const auto due = static_cast<std::int64_t>(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * kRate * 2);
            const auto want = std::clamp<std::int64_t>(due - read_bytes, 0, sizeof buffer);
            if (want == 0) {
              std::this_thread::sleep_for(1ms);
              continue;
            }
            const ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(want));
            if (n <= 0) break;
            read_bytes += n;
          }
          ::close(fd);
        }) {}
  ~Drain() { thread_.join(); }

 private:
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  if (songs::testing::PcSpeakerWouldBeChosen()) {
    std::printf("This machine's PC speaker comes before the sound card: nothing to measure here.\n");
    return 0;
  }
  TempDir dir;
  const std::string shim = "LD_PRELOAD=" FIRST_WRITE_SHIM;
  const std::string first_write = dir / "first-write";
  const std::string first_write_env = "SONGS_FIRST_WRITE=" + first_write;
  bool ok = true;

  // The first write: a song of one record, and the same sound as a WAV.
  {
    const std::vector<Record> one = {{440, 100}};
    songs::testing::WriteFileBytes(dir / "one.snd", songs::testing::Song(one));
    songs::testing::WriteFileBytes(dir / "one.wav", Wav(one));
    AlsaCapture capture;
    const std::vector<std::string> env = {capture.environment(), shim, first_write_env};
    std::vector<double> songp, aplay;
    for (int i = 0; i < runs; ++i) {
      const Run s = RunProgram({SONGP_PATH, dir / "one.snd"}, env, first_write);
      const Run a = RunProgram({APLAY_PATH, "-q", dir / "one.wav"}, env, first_write);
      if (s.status != 0 || a.status != 0 || s.first_write_ms < 0 || a.first_write_ms < 0) {
        std::printf("A run failed: songp %d, aplay %d\n", s.status, a.status);
        return 1;
      }
      songp.push_back(s.first_write_ms);
      aplay.push_back(a.first_write_ms);
    }
    const double median = Median(songp);
    std::printf("From exec to the first write to ALSA's file device, the median of %d runs:\n", runs);
    std::printf("  songp, a song of one record      %6.2f ms\n", median);
    std::printf("  aplay, the same sound as a WAV   %6.2f ms\n", Median(aplay));
    std::printf("Target: songp within %.0f ms: %s\n", kMaxFirstWriteMs,
                median <= kMaxFirstWriteMs ? "met" : "MISSED");
    ok = ok && median <= kMaxFirstWriteMs;
  }

  // The long song, into a FIFO drained as a card takes its samples.
  {
    std::vector<Record> song;
    const int notes[] = {262, 330, 392, 523, 440, 349, 294, 247};
    for (int i = 0; i < seconds * 5; ++i) song.push_back({notes[(i * 5) % 8], 200});
    songs::testing::WriteFileBytes(dir / "long.snd", songs::testing::Song(song));
    songs::testing::WriteFileBytes(dir / "long.wav", Wav(song));
    const std::string fifo = dir / "fifo";
    ::mkfifo(fifo.c_str(), 0600);
    AlsaCapture capture(R"(pcm.!default {
  type plug
  slave {
    pcm { type file slave.pcm { type null } file ")" +
                        fifo + R"(" format "raw" }
    format S16_LE
    rate 48000
    channels 1
  }
}
)");
    std::printf("A song of %d s into ALSA's file device, its FIFO drained at 48 kHz:\n", seconds);
    Run results[2];
    const char* names[2] = {"songp", "aplay"};
    for (int k = 0; k < 2; ++k) {
      Drain drain(fifo);
      results[k] =
          k == 0 ? RunProgram({SONGP_PATH, dir / "long.snd"}, {capture.environment()}, first_write)
                 : RunProgram({APLAY_PATH, "-q", dir / "long.wav"}, {capture.environment()}, first_write);
      const Run& r = results[k];
      std::printf("  %-6s status %d, %.1f s, CPU %.2f %% of a core, %.0f context switches a second\n",
                  names[k], r.status, r.wall_s, 100 * r.cpu_s / seconds, double(r.switches) / seconds);
    }
    const Run& s = results[0];
    const bool met = s.status == 0 && s.cpu_s / seconds < kMaxCpuShare &&
                     double(s.switches) / seconds < kMaxSwitchesASecond;
    std::printf("Targets: songp under %.1f %% of a core and under %.0f context switches a second: %s\n",
                100 * kMaxCpuShare, kMaxSwitchesASecond, met ? "met" : "MISSED");
    ok = ok && met;
  }
  return ok ? 0 : 1;
}
