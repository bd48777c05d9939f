// What a paste of 100 KB costs the player: the key test and key read that it
// makes once per record, on the real terminal keyboard (a pseudo-terminal of
// its own), while the paste comes in. Records follow each other at once here,
// without the waits between them, until the paste's last key (Enter) is taken.
//
//   key_paste_bench
//
// Prints, for each paste, the CPU time that one record's key step took, and
// exits 1 when one took a millisecond or more.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/controlling_terminal.h"
#include "platform/terminal/keyboard_terminal.h"
#include "platform/terminal/signals.h"
#include "tests/support/pseudo_terminal.h"

namespace {

constexpr double kMaxRecordCpuUs = 1000.0;
constexpr int kMaxRecords = 400'000;
constexpr songs::KeyCode kEnter = 13;

struct Figures {
  int records = 0;       // key steps made, up to and with the one that took Enter
  int keys = 0;          // key codes taken
  double cpu_s = 0;      // all of them
  double median_us = 0;  // CPU time of one record's key step
  double p99_us = 0;
  double max_us = 0;
  bool finished = false;  // Enter was taken
};

double ThreadCpuUs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The player's key step once per record, until Enter; on the terminal that
// is standard input and the controlling terminal.
Figures TakeKeys(int ready) {
  songs::PlayerSignals signals;
  songs::SystemClock clock;
  songs::ControllingTerminal terminal;
  songs::TerminalKeyboard keyboard(terminal.handle(), clock, signals);
  keyboard.Attach();
  if (write(ready, "r", 1) != 1) _exit(2);
  std::vector<double> cpu;
  cpu.reserve(kMaxRecords);
  Figures figures;
  const double started = ThreadCpuUs();
  while (figures.records < kMaxRecords && !figures.finished) {
    const double before = ThreadCpuUs();
    if (keyboard.KeyTest()) {
      ++figures.keys;
      figures.finished = keyboard.KeyRead() == kEnter;
    }
    cpu.push_back(ThreadCpuUs() - before);
    ++figures.records;
  }
  figures.cpu_s = (ThreadCpuUs() - started) / 1e6;
  keyboard.Release();
  std::sort(cpu.begin(), cpu.end());
  figures.median_us = cpu[cpu.size() / 2];
  figures.p99_us = cpu[static_cast<std::size_t>(0.99 * static_cast<double>(cpu.size() - 1))];
  figures.max_us = cpu.back();
  return figures;
}

// Types |paste| on a new pseudo-terminal whose player takes keys as above.
Figures Paste(const std::string& paste) {
  int ready[2], result[2];
  if (pipe(ready) != 0 || pipe(result) != 0) std::exit(2);
  const songs::testing::PseudoTerminal terminal = songs::testing::OpenPseudoTerminal();
  const int master = terminal.master;
  const pid_t pid = fork();
  if (pid == 0) {
    songs::testing::EnterTerminal(terminal.slave_name);
    const Figures figures = TakeKeys(ready[1]);
    _exit(write(result[1], &figures, sizeof figures) == sizeof figures ? 0 : 2);
  }
  char byte = 0;
  if (read(ready[0], &byte, 1) != 1) std::exit(2);
  // The terminal holds a few KB of input: the rest comes as the keys are read.
  for (std::size_t at = 0; at < paste.size();) {
    const ssize_t n = write(master, paste.data() + at, paste.size() - at);
    if (n < 0) std::exit(2);
    at += static_cast<std::size_t>(n);
  }
  Figures figures;
  if (read(result[0], &figures, sizeof figures) != sizeof figures) std::exit(2);
  waitpid(pid, nullptr, 0);
  for (int fd : {master, ready[0], ready[1], result[0], result[1]}) close(fd);
  return figures;
}

}  // namespace

int main() {
  constexpr std::size_t kSize = 100'000;
  std::string broken;
  while (broken.size() < kSize) broken += "\x1b[";  // each ESC breaks the sequence before it
  const struct {
    const char* name;
    std::string bytes;
  } pastes[] = {
      {"ESC [ and 100 KB of digits", "\x1b[" + std::string(kSize, '7') + "\r"},
      {"100 KB of ESC [, none a key", broken + "\r"},
      {"100 KB of letters", std::string(kSize, 'a') + "\r"},
  };
  bool ok = true;
  std::printf("%-30s %8s %8s %9s %25s\n", "paste, then Enter", "records", "keys", "CPU",
              "per record median/p99/max");
  for (const auto& paste : pastes) {
    const Figures f = Paste(paste.bytes);
    std::printf("%-30s %8d %8d %7.3f s %9.1f / %5.1f / %6.1f us\n", paste.name, f.records, f.keys, f.cpu_s,
                f.median_us, f.p99_us, f.max_us);
    ok = ok && f.finished && f.max_us < kMaxRecordCpuUs;
  }
  std::printf("target: every record's key step under %.0f us of CPU\n", kMaxRecordCpuUs);
  std::puts(ok ? "targets met" : "TARGET MISSED");
  return ok ? 0 : 1;
}
