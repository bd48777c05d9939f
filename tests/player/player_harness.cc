/*
 * The constructor forks the work out: the child plays the song on its own terminal while the test
 * process watches it. The two share no memory, only the terminal and files in the test's folder:
 * the speaker's log, the terminal settings found at the start and, for a job, its process id. The
 * waiting methods poll the console text or reread the log until a deadline, and report a timeout
 * as false.
 */
#include "tests/player/player_harness.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "player/player.h"
#include "tests/support/file_bytes.h"
#include "tests/support/job_shell.h"
#include "tests/support/unprivileged_user.h"

namespace songs::testing {

std::string BannerText() {
  return "\r\nPlovik Chat - Song Player 1.00 - (C) 2026 Plovik Chat song tools\r\n";
}
std::string PlayingText() { return BannerText() + " Playing file ."; }

void SnapshotTerminal(const std::string& path) {
  termios settings{};
  ::tcgetattr(STDIN_FILENO, &settings);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(&settings), sizeof settings);
}

// A file of any other size than a termios leaves the result all zeros.
termios ReadSnapshot(const std::string& path) {
  termios settings{};
  const std::string bytes = ReadFileBytes(path);
  if (bytes.size() == sizeof settings) std::memcpy(&settings, bytes.data(), sizeof settings);
  return settings;
}

namespace {

int PlayRecorded(const std::vector<std::string>& args, const std::string& log) {
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  return PlayOnTerminal(args, [fd](Clock&) { return std::make_unique<RecordingSpeaker>(fd); });
}

}  // namespace

// Keeps only a reference to |dir|, so the folder must outlive this object.
PlayerRun::PlayerRun(const TempDir& dir, const std::vector<std::string>& args, PlayerOptions options)
    : dir_(dir) {
  const std::string log = dir / "speaker.log";
  const std::string before = dir / "before.termios";
  const std::string pid_file = dir / "job.pid";
  // The log exists before the child starts, so Speaker() can read it at once; the chmod gives the
  // mode despite the umask, so that an unprivileged player can open it too.
  WriteFileBytes(log, "");
  ::chmod(log.c_str(), 0666);
  auto body = [=] {
    // No core file from SIGQUIT in the test's folders.
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // Must come before the player changes the settings, and before the privileges that may be
    // needed to write into the folder are dropped.
    SnapshotTerminal(before);
    if (options.as_user) DropRootPrivileges();
    auto play = [&] { return PlayRecorded(args, log); };
    if (options.job == Job::kNone) return play();
    return RunJob(play, options.job == Job::kForeground, pid_file);
  };
  pty_ = std::make_unique<PtyProcess>(
      body, PtyOptions{.cwd = dir.path(), .stdout_is_terminal = options.stdout_is_terminal});
}

bool PlayerRun::WaitForDots(int dots) {
  // PlayingText() already ends in a dot, so 2 looks for " Playing file ...". More dots than asked
  // for match as well.
  const std::string text = PlayingText() + std::string(static_cast<std::size_t>(dots), '.');
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pty_->console().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pty_->WaitFor(".", std::chrono::milliseconds(20));  // collects what comes
  }
  return true;
}

bool PlayerRun::WaitForStarts(std::size_t starts) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Starts(Speaker()).size() < starts) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The awaited byte is not expected, so this serves as a short pause that keeps the terminal
    // drained.
    pty_->WaitFor("\x01", std::chrono::milliseconds(2));  // collects what comes meanwhile
  }
  return true;
}

bool PlayerRun::WaitIntoRecord(std::size_t k, SongTime into) {
  if (!WaitForStarts(k)) return false;
  // Counts from the logged time of the call, not from when the poll noticed it: for k = 3 and 50
  // ms, 50 ms after starts[2]. If that has passed, it returns at once.
  const SongTime until = Starts(Speaker())[k - 1].called + into;
  while (MonotonicNow() < until) pty_->WaitFor("\x01", std::chrono::milliseconds(2));
  return true;
}

std::vector<SpeakerEvent> PlayerRun::Speaker() const {
  return ParseSpeakerRecording(ReadFileBytes(dir_ / "speaker.log"));
}

termios PlayerRun::Before() const { return ReadSnapshot(dir_ / "before.termios"); }

termios PlayerRun::Now() const {
  termios settings{};
  ::tcgetattr(pty_->master(), &settings);
  return settings;
}

int PlayerRun::JobPid() const { return std::atoi(ReadFileBytes(dir_ / "job.pid").c_str()); }

bool SameSettings(const termios& a, const termios& b) {
  // Compares member by member, since a memcmp of the whole struct would also compare padding.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

std::string Describe(const termios& t) {
  char text[120];
  std::snprintf(text, sizeof text, "iflag=%o oflag=%o cflag=%o lflag=%o vmin=%d vtime=%d", t.c_iflag,
                t.c_oflag, t.c_cflag, t.c_lflag, t.c_cc[VMIN], t.c_cc[VTIME]);
  return text;
}

std::vector<SpeakerEvent> Starts(const std::vector<SpeakerEvent>& events) {
  std::vector<SpeakerEvent> starts;
  for (const SpeakerEvent& e : events)
    if (e.kind == SpeakerEvent::kStart) starts.push_back(e);
  return starts;
}

std::string Kinds(const std::vector<SpeakerEvent>& events) {
  std::string kinds;
  // The kind's value is the index, so the letters must stay in the enum's order; start, stop,
  // drain gives "STD".
  for (const SpeakerEvent& e : events) kinds += "STDMR"[e.kind];
  return kinds;
}

}  // namespace songs::testing
