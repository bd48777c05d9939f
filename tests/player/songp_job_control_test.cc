// songp as a job of a real interactive bash on a terminal: stopped and
// continued by the shell's job control, sent signals while it plays in the
// foreground or in the background; the terminal is the shell's again after.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <regex>
#include <thread>

#include "tests/support/file_bytes.h"
#include "tests/support/job_shell.h"
#include "tests/support/pty_process.h"
#include "tests/support/song_bytes.h"
#include "tests/support/temp_dir.h"

namespace songs {
namespace {

using namespace std::chrono_literals;
using testing::kShellPrompt;
using testing::PtyProcess;
using testing::TempDir;

// A song of |n| records of 200 ms: a dot every 200 ms.
std::string Song(int n) {
  std::vector<testing::Record> records;
  for (int k = 0; k < n; ++k) records.push_back({k % 2 ? 660 : 440, 200});
  return testing::Song(records);
}

// bash in a folder holding the song "tune", |records| records long, and an
// ALSA configuration whose default device takes the sound and plays nothing.
// (The song's name has no dot, so that the dots shown are songp's.)
class SongpJobControlTest : public ::testing::Test {
 protected:
  void Start(int records) {
    testing::WriteFileBytes(dir_ / "tune", Song(records));
    testing::WriteFileBytes(dir_ / "alsa.conf", "pcm.!default { type null }\n");
    shell_ = testing::InteractiveBash(dir_.path(),
                                      {"ALSA_CONFIG_PATH=" + (dir_ / "alsa.conf"), "SONGP=" SONGP_PATH});
    ASSERT_TRUE(shell_->WaitFor(kShellPrompt));
    Line("ulimit -c 0");  // no core files from the signals that dump them
    found_ = Settings();
  }

  // Types |line| and Enter at the shell.
  void Line(const std::string& line) { shell_->Type(line + "\r"); }

  termios Settings() const {
    termios settings{};
    ::tcgetattr(shell_->master(), &settings);
    return settings;
  }
  bool InKeyMode() const { return (Settings().c_lflag & (ICANON | ECHO)) == 0; }
  // Takes what the terminal shows, as it comes, for |duration|.
  void Collect(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) shell_->WaitFor("\x01", 5ms);
  }
  // Waits until the terminal is in songp's key mode (|on|) or not.
  bool WaitForKeyMode(bool on) {
    for (int i = 0; i < 300; ++i) {
      if (InKeyMode() == on) return true;
      shell_->WaitFor("\x01", 10ms);  // collects what comes meanwhile
    }
    return false;
  }
  // The terminal's settings are the shell's, as they were before songp.
  void ExpectTheShellsSettings() const {
    const termios now = Settings();
    EXPECT_EQ(now.c_lflag, found_.c_lflag);
    EXPECT_EQ(now.c_iflag, found_.c_iflag);
    EXPECT_EQ(now.c_cc[VMIN], found_.c_cc[VMIN]);
  }
  // Types |line|, which makes the shell print a line "status=N"; N.
  int Status(const std::string& line) {
    const std::size_t from = shell_->console().size();
    Line(line);
    return StatusShown(from);
  }
  // Waits for a line "status=N" shown after the first |from| bytes; N, or -1.
  int StatusShown(std::size_t from) {
    static const std::regex status("\nstatus=([0-9]+)\n");
    std::smatch found;
    for (int i = 0; i < 100; ++i) {
      const std::string shown = shell_->console().substr(from);
      if (std::regex_search(shown, found, status)) return std::stoi(found[1]);
      shell_->WaitFor("\n", 100ms);
    }
    return -1;
  }

  TempDir dir_;
  std::unique_ptr<PtyProcess> shell_;
  termios found_{};
};

TEST_F(SongpJobControlTest, FgAfterBgTakesTheKeyboardBack) {
  Start(30);
  Line("$SONGP tune");
  ASSERT_TRUE(shell_->WaitFor(" Playing file .."));
  ASSERT_TRUE(WaitForKeyMode(true));
  shell_->Type("\x1a");  // Ctrl-Z
  ASSERT_TRUE(shell_->WaitFor("Stopped"));
  ASSERT_TRUE(shell_->WaitFor(kShellPrompt));
  EXPECT_FALSE(InKeyMode());
  Line("bg");  // plays on, without the keyboard
  ASSERT_TRUE(shell_->WaitFor("&\n"));
  ASSERT_TRUE(shell_->WaitFor("."));
  EXPECT_FALSE(InKeyMode());
  // bash's fg continues no job that runs: it only hands it the terminal.
  Line("fg");
  ASSERT_TRUE(WaitForKeyMode(true)) << "the keyboard was not taken back after fg";
  shell_->Type("\x1b");
  ASSERT_TRUE(shell_->WaitFor(kShellPrompt));
  EXPECT_EQ(Status("echo status=$?"), 0);
  const std::string shown = shell_->console();
  EXPECT_EQ(shown.find("^["), std::string::npos) << "the Esc was echoed: " << shown;
  EXPECT_LT(std::count(shown.begin(), shown.end(), '.'), 25) << "the song played to its end";
  ExpectTheShellsSettings();
}

TEST_F(SongpJobControlTest, KillIntEndsABackgroundJobAtItsNextDot) {
  Start(30);
  Line("$SONGP tune &");
  ASSERT_TRUE(shell_->WaitFor(" Playing file .."));
  // A background job leaves the terminal alone: had it emptied the
  // terminal's input, the terminal would have stopped it.
  EXPECT_EQ(Status("kill -INT $!; wait $!; echo status=$?"), 255);
  EXPECT_NE(shell_->console().find(".^C"), std::string::npos) << shell_->console();
  EXPECT_EQ(shell_->console().find("Stopped"), std::string::npos) << shell_->console();
  ExpectTheShellsSettings();
}

TEST_F(SongpJobControlTest, EverySignalThatEndsItPutsTheTerminalBackFirst) {
  Start(30);
  // bash puts the terminal right itself after a job it runs dies by a signal,
  // so the terminal is looked at by a shell that does not.
  Line("stty -g >found");
  for (int signal : {SIGUSR1, SIGALRM, SIGXCPU, SIGTRAP, SIGSYS, SIGSEGV, SIGABRT}) {
    SCOPED_TRACE(strsignal(signal));
    const std::size_t from = shell_->console().size();
    Line("sh -c '$SONGP tune; s=$?; echo; echo status=$s; stty -g >after'");
    ASSERT_TRUE(shell_->WaitFor(" Playing file .."));
    ASSERT_TRUE(WaitForKeyMode(true));
    std::this_thread::sleep_for(100ms);  // into the record
    ::kill(testing::ChildOf(::tcgetpgrp(shell_->master())), signal);
    EXPECT_EQ(StatusShown(from), 128 + signal);
    ASSERT_TRUE(shell_->WaitFor(kShellPrompt));
    EXPECT_EQ(testing::ReadFileBytes(dir_ / "after"), testing::ReadFileBytes(dir_ / "found"));
  }
}

TEST_F(SongpJobControlTest, KillStopAndContDoNotRushTheSong) {
  Start(30);
  Line("$SONGP tune");
  ASSERT_TRUE(shell_->WaitFor(" Playing file ..."));
  std::this_thread::sleep_for(100ms);  // into the record
  ::kill(-::tcgetpgrp(shell_->master()), SIGSTOP);
  ASSERT_TRUE(shell_->WaitFor("Stopped"));
  ASSERT_TRUE(shell_->WaitFor(kShellPrompt));
  std::this_thread::sleep_for(1s);  // five records' time
  const std::size_t before = shell_->chunks().size();
  Line("fg");  // continues it
  ASSERT_TRUE(WaitForKeyMode(true));
  Collect(700ms);
  // The dots after fg: each record plays its time again, none is rushed.
  std::vector<std::chrono::steady_clock::time_point> dots;
  const auto& chunks = shell_->chunks();
  for (std::size_t k = before; k < chunks.size(); ++k)
    for (char c : chunks[k].bytes)
      if (c == '.') dots.push_back(chunks[k].at);
  ASSERT_GE(dots.size(), 2u) << shell_->console();
  for (std::size_t k = 1; k < dots.size(); ++k) EXPECT_GT(dots[k] - dots[k - 1], 100ms) << "dot " << k;
  shell_->Type("\x1b");
  ASSERT_TRUE(shell_->WaitFor(kShellPrompt));
  EXPECT_EQ(Status("echo status=$?"), 0);
  ExpectTheShellsSettings();
}

TEST_F(SongpJobControlTest, ABackgroundJobStopsAtItsFirstWriteUnderTostop) {
  Start(30);
  Line("stty tostop; $SONGP tune &");
  ASSERT_TRUE(shell_->WaitFor(kShellPrompt));
  Line("sleep 0.3; jobs");
  ASSERT_TRUE(shell_->WaitFor("Stopped"));
  ASSERT_TRUE(shell_->WaitFor(kShellPrompt));
  EXPECT_EQ(shell_->console().find("Plovik"), std::string::npos) << "written from the background";
  Line("fg");
  ASSERT_TRUE(shell_->WaitFor(" Playing file ."));
  ASSERT_TRUE(WaitForKeyMode(true));
  shell_->Type("\x1b");
  ASSERT_TRUE(shell_->WaitFor(kShellPrompt));
  EXPECT_EQ(Status("echo status=$?; stty -tostop"), 0);
}

}  // namespace
}  // namespace songs
