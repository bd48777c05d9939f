// The player's timing over a song of 1,000 records of 10 ms: how far the
// song's end drifts from the 10 s of its records, how late the millisecond
// wait wakes, and how much CPU the player takes meanwhile. The player runs as
// songp does, on a terminal of its own (a pseudo-terminal), with a speaker
// that writes down when each tone starts.
//
//   songp_bench
//
// Prints the figures and exits 1 when a target is missed.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/controlling_terminal.h"
#include "platform/terminal/keyboard_terminal.h"
#include "platform/terminal/signals.h"
#include "player/player.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/song_bytes.h"
#include "tests/support/speaker_recording.h"

namespace {

using songs::SongTime;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr int kRecords = 1000;
constexpr int kRecordMs = 10;
constexpr double kMaxDriftMs = 1.0;
constexpr double kMaxWaitP99Us = 200.0;
constexpr double kMaxCpuShare = 0.02;

double Us(SongTime t) { return std::chrono::duration<double, std::micro>(t).count(); }

// The |q|-quantile of |values| (0 to 1).
double Quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

// How late the player's wait wakes, alone: kRecords waits to deadlines
// kRecordMs apart, with the player's signals let in.
std::vector<double> WaitLateness() {
  songs::PlayerSignals signals;
  songs::SystemClock clock;
  songs::ControllingTerminal terminal;
  songs::TerminalKeyboard keyboard(terminal.handle(), clock, signals);
  std::vector<double> late;
  SongTime deadline = clock.Now();
  for (int k = 0; k < kRecords; ++k) {
    deadline += milliseconds(kRecordMs);
    keyboard.WaitUntil(deadline);
    late.push_back(Us(clock.Now() - deadline));
  }
  return late;
}

struct PlayerFigures {
  double total_s = 0;           // first tone start to the last record's end
  std::vector<double> late_us;  // each tone start after the first, behind its time
  double cpu_s = 0;
  double wall_s = 0;
  int status = -1;
};

// Plays |song| in a child on a new pseudo-terminal, as songp would.
PlayerFigures PlaySong(const std::string& song, const std::string& log) {
  const auto started = std::chrono::steady_clock::now();
  const songs::testing::PseudoTerminal terminal = songs::testing::OpenPseudoTerminal();
  const int master = terminal.master;
  const pid_t pid = fork();
  if (pid == 0) {
    songs::testing::EnterTerminal(terminal.slave_name);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    _exit(songs::PlayOnTerminal(
        {song}, [fd](songs::Clock&) { return std::make_unique<songs::RecordingSpeaker>(fd); }));
  }
  // Take what the terminal shows until the player has gone.
  PlayerFigures figures;
  rusage usage{};
  int raw = 0;
  while (wait4(pid, &raw, WNOHANG, &usage) == 0) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buffer[4096];
      if (read(master, buffer, sizeof buffer) < 0) usleep(1000);
    }
  }
  figures.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  figures.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  figures.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  close(master);

  std::stringstream text;
  text << std::ifstream(log).rdbuf();
  const std::vector<songs::SpeakerEvent> events = songs::ParseSpeakerRecording(text.str());
  std::vector<songs::SpeakerEvent> starts;
  const songs::SpeakerEvent* stop = nullptr;
  for (const auto& e : events) {
    if (e.kind == songs::SpeakerEvent::kStart) starts.push_back(e);
    if (e.kind == songs::SpeakerEvent::kStop) stop = &e;
  }
  if (starts.size() != static_cast<std::size_t>(kRecords) || !stop) std::exit(2);
  for (std::size_t k = 1; k < starts.size(); ++k)
    figures.late_us.push_back(Us(starts[k].called - starts[k].at));
  figures.total_s = std::chrono::duration<double>(stop->called - starts[0].called).count();
  return figures;
}

}  // namespace

int main() {
  char folder[] = "/tmp/songp-bench-XXXXXX";
  if (!mkdtemp(folder)) return 2;
  const std::string dir = folder;
  const std::string song = dir + "/song.snd";
  {
    std::vector<songs::testing::Record> records;
    for (int k = 0; k < kRecords; ++k) records.push_back({200 + k % 800, kRecordMs});
    std::ofstream(song, std::ios::binary) << songs::testing::Song(records);
  }

  const std::vector<double> wait = WaitLateness();
  const PlayerFigures player = PlaySong(song, dir + "/speaker.log");
  std::remove(song.c_str());
  std::remove((dir + "/speaker.log").c_str());
  rmdir(folder);

  const double records_s = kRecords * kRecordMs / 1000.0;
  const double drift_ms = (player.total_s - records_s) * 1000.0;
  const double wait_p50 = Quantile(wait, 0.5), wait_p99 = Quantile(wait, 0.99);
  const double cpu_share = player.cpu_s / player.wall_s;
  std::printf("song: %d records of %d ms, %.3f s\n", kRecords, kRecordMs, records_s);
  std::printf("total, first tone to the end:    %.6f s (drift %+.3f ms, target under %.1f ms)\n",
              player.total_s, drift_ms, kMaxDriftMs);
  std::printf("wait lateness, median / p99 / max: %.1f / %.1f / %.1f us (target p99 under %.0f us)\n",
              wait_p50, wait_p99, Quantile(wait, 1.0), kMaxWaitP99Us);
  std::printf("tone start lateness in the player, median / p99: %.1f / %.1f us\n",
              Quantile(player.late_us, 0.5), Quantile(player.late_us, 0.99));
  std::printf("player CPU: %.3f s in %.3f s, %.2f %% of one core (target under %.0f %%)\n", player.cpu_s,
              player.wall_s, cpu_share * 100.0, kMaxCpuShare * 100.0);

  const bool ok = player.status == 0 && std::abs(drift_ms) < kMaxDriftMs && wait_p99 < kMaxWaitP99Us &&
                  cpu_share < kMaxCpuShare;
  std::puts(ok ? "targets met" : "TARGET MISSED");
  return ok ? 0 : 1;
}
