// songc against the floor of its own writes: a 1,000,000-line source needs
// 2,000,000 system writes of 2 bytes, and nothing songc does can be faster
// than those. Also songc's peak memory, which must not grow with the source.
//
//   songc_bench [path/to/songc]
//
// Prints the figures and exits 1 when a target is missed.
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kMaxRatio = 1.3;
constexpr long kMaxPeakKiB = 4 * 1024;
constexpr int kRuns = 5;

std::string MakeSource(const std::string& path, int lines) {
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < lines; ++i) {
    if (i % 10 == 9)
      out << "WAIT " << (i % 50) << "\r\n";
    else
      out << "TONE " << (200 + i % 900) << ' ' << (1 + i % 40) << "\r\n";
  }
  return path;
}

struct Run {
  double seconds;
  long peak_kib;
};

// The process's peak resident memory, from its /proc status.
long PeakKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Runs songc traced, so that its peak memory can be read just as it ends: the
// kernel's own figure for a child (ru_maxrss) also counts the memory of the
// process it was forked from.
Run RunSongc(const std::string& songc, const std::string& source, const std::string& song) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // No terminal: the console would be standard error, and songc writes
    // nothing there on a clean run.
    setsid();
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execl(songc.c_str(), songc.c_str(), source.c_str(), song.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  long peak = -1;
  waitpid(pid, &status, 0);  // stopped at its start
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT);
  ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  while (waitpid(pid, &status, 0) == pid && !WIFEXITED(status) && !WIFSIGNALED(status)) {
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) peak = PeakKiB(pid);
    const int pass = WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP ? WSTOPSIG(status) : 0;
    ptrace(PTRACE_CONT, pid, nullptr, pass);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "songc failed on %s\n", source.c_str());
    std::exit(2);
  }
  return {seconds, peak};
}

// The floor: |writes| writes of 2 bytes each to a new file.
double Floor(const std::string& path, int writes) {
  const auto start = Clock::now();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const unsigned char word[2] = {0xB8, 0x01};
  for (int i = 0; i < writes; ++i)
    if (write(fd, word, 2) != 2) std::exit(2);
  close(fd);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string songc = argc > 1 ? argv[1] : SONGC_PATH;
  char folder[] = "/tmp/songc-bench-XXXXXX";
  if (!mkdtemp(folder)) return 2;
  const std::string dir = folder;
  const std::string big = MakeSource(dir + "/big.txt", 1000000);
  const std::string small = MakeSource(dir + "/small.txt", 1000);
  const int records = 1000000;  // every line is an entry

  std::vector<double> songc_times, floor_times;
  long big_peak = 0, small_peak = 0;
  for (int i = 0; i < kRuns; ++i) {
    // Interleaved, so that both see the same machine.
    const Run run = RunSongc(songc, big, dir + "/big.snd");
    songc_times.push_back(run.seconds);
    big_peak = std::max(big_peak, run.peak_kib);
    floor_times.push_back(Floor(dir + "/floor.snd", 2 * records));
    small_peak = std::max(small_peak, RunSongc(songc, small, dir + "/small.snd").peak_kib);
  }
  const double t = Median(songc_times), floor = Median(floor_times);
  const double ratio = t / floor;
  std::printf("songc, 1,000,000 lines:        %.3f s (median of %d)\n", t, kRuns);
  std::printf("floor, 2,000,000 2-byte writes: %.3f s\n", floor);
  std::printf("ratio:                          %.2f (target <= %.1f)\n", ratio, kMaxRatio);
  std::printf("peak memory, 1,000 lines:       %ld KiB\n", small_peak);
  std::printf("peak memory, 1,000,000 lines:   %ld KiB (target < %ld KiB, same for both)\n", big_peak,
              kMaxPeakKiB);

  std::remove(big.c_str());
  std::remove(small.c_str());
  for (const char* name : {"/big.snd", "/small.snd", "/floor.snd"}) std::remove((dir + name).c_str());
  rmdir(folder);

  // "The same": within a page or two of each other.
  const bool ok = ratio <= kMaxRatio && big_peak < kMaxPeakKiB && small_peak < kMaxPeakKiB &&
                  std::labs(big_peak - small_peak) <= 8;
  std::puts(ok ? "targets met" : "TARGET MISSED");
  return ok ? 0 : 1;
}
