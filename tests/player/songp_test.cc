// The songp program itself at a real terminal: texts, statuses, open errors,
// and a run with no terminal at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

#include "tests/player/player_harness.h"
#include "tests/support/broken_pipe.h"
#include "tests/support/file_bytes.h"
#include "tests/support/pty_process.h"
#include "tests/support/unprivileged_user.h"

namespace songs {
namespace {

using testing::BannerText;
using testing::PlayingText;
using testing::PtyProcess;
using testing::Song;
using testing::TempDir;
using testing::WriteFileBytes;

const char kUsage[] =
    "\r\n"
    "   Syntax:\r\n"
    "          SONGP <in_file>\r\n"
    "\r\n"
    "   <in_file>   : Special compiled file to play.\r\n"
    "\r\n";

const char kOpenError[] = " Error while opening requested file!\r\n";

struct Outcome {
  int status;
  std::string console, standard_output, standard_error;
};

// The sound goes to ALSA's null device of a configuration of the test's own
// (in |dir|, which an unprivileged run reads), whatever the machine's "default" is.
std::string PrivateSound(const TempDir& dir) {
  WriteFileBytes(dir / "asound.conf", "pcm.!default { type null }\n");
  return "ALSA_CONFIG_PATH=" + (dir / "asound.conf");
}

// Runs songp on a terminal of its own; the terminal must be left as found.
// An unprivileged user runs a copy in |dir|.
Outcome RunSongp(const std::vector<std::string>& args, const TempDir& dir, bool as_user = false) {
  std::vector<std::string> argv = {as_user ? testing::CopyOfProgram(SONGP_PATH, dir) : SONGP_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string before = dir / "before.termios";
  PtyProcess songp(argv, {.cwd = dir.path(),
                          .before_exec =
                              [&] {
                                testing::SnapshotTerminal(before);
                                if (as_user) testing::DropRootPrivileges();
                              },
                          .extra_env = {PrivateSound(dir)}});
  const int status = songp.Wait();
  termios after{};
  ::tcgetattr(songp.master(), &after);
  EXPECT_TRUE(testing::SameSettings(testing::ReadSnapshot(before), after)) << testing::Describe(after);
  return {status, songp.console(), songp.standard_output(), songp.standard_error()};
}

TEST(SongpTest, WithoutAnArgumentShowsTheUsage) {
  TempDir dir;
  const Outcome run = RunSongp({}, dir);
  EXPECT_EQ(run.console, BannerText() + kUsage);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(run.standard_error, "");  // no speaker is opened for the usage
}

TEST(SongpTest, HelpAndVersionAloneAnswerOnStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string standard_output, console;
    int status;
  } cases[] = {
      {{"--help"},
       "Usage: songp in_file\n"
       "       songp --help | --version\n"
       "Plays the song file in_file as PC speaker tones; Esc ends it early.\n"
       "See man songp for the keys, the sound output and the exit statuses.\n",
       "",
       0},
      {{"--version"}, "songp 1.0.0\n", "", 0},
      // With another word, the first is the song file's name, as any other.
      {{"--help", "tune.snd"}, "", BannerText() + kOpenError, 2},
      {{"--version", "tune.snd"}, "", BannerText() + kOpenError, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TempDir dir;
    WriteFileBytes(dir / "tune.snd", Song({{440, 20}}));
    const Outcome run = RunSongp(c.args, dir);
    EXPECT_EQ(run.standard_output, c.standard_output);
    EXPECT_EQ(run.console, c.console);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.standard_error, "");
  }
}

TEST(SongpTest, ASongFileThatCannotBeOpenedEndsWithItsErrorNumber) {
  TempDir dir;
  ::mkdir((dir / "folder").c_str(), 0755);
  ::mkfifo((dir / "fifo").c_str(), 0644);
  // A reader's open of a pipe waits for a writer: the test holds one.
  const int fifo = ::open((dir / "fifo").c_str(), O_RDWR | O_NONBLOCK);
  struct Case {
    std::string name;
    int status;
  } cases[] = {
      {"missing.snd", 2}, {"no/such/folder/tune.snd", 3}, {"folder", 5}, {"fifo", 5},
      {"/dev/stdin", 5},  // the terminal itself
  };
  for (const auto& c : cases) {
    const Outcome run = RunSongp({c.name}, dir);
    EXPECT_EQ(run.console, BannerText() + kOpenError) << c.name;
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.standard_output, "") << c.name;
  }
  ::close(fifo);
}

TEST(SongpTest, PlaysAReadOnlySongFileAndOnlyTheFirstArgument) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string long_name = std::string(120, 'n') + ".snd";
  WriteFileBytes(dir / long_name, Song({{440, 20}, {0, 10}}));
  ::chmod((dir / long_name).c_str(), 0444);
  const Outcome run = RunSongp({long_name, "missing.snd", "-x"}, dir, /*as_user=*/true);
  EXPECT_EQ(run.console, PlayingText() + "..");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.standard_output, "");
  // Nothing else: no word of a sound library's, whoever runs it.
  EXPECT_EQ(run.standard_error, "");
}

TEST(SongpTest, AnUnreadableSongFileCannotBeOpened) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  WriteFileBytes(dir / "secret.snd", Song({{440, 20}}));
  ::chmod((dir / "secret.snd").c_str(), 0200);
  const Outcome run = RunSongp({"secret.snd"}, dir, /*as_user=*/true);
  EXPECT_EQ(run.console, BannerText() + kOpenError);
  EXPECT_EQ(run.status, 5);
}

TEST(SongpTest, AReportWithNowhereToGoLeavesTheStatusAsItsErrorNumber) {
  struct Case {
    std::string name;
    std::function<void()> before_exec;
  } cases[] = {
      // Closed by the shell (>&-), standard output would be the lowest free
      // descriptor, which the terminal would take.
      {"standard output closed", [] { ::close(STDOUT_FILENO); }},
      // songp b6.snd | true: SIGPIPE kills nothing.
      {"a pipe whose reader has gone", testing::OutputToAPipeWithNoReader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFileBytes(dir / "b6.snd", Song({{440, 20}}) + "\x06\x01");
    PtyProcess songp({SONGP_PATH, "b6.snd"},
                     {.cwd = dir.path(), .before_exec = c.before_exec, .extra_env = {PrivateSound(dir)}});
    EXPECT_EQ(songp.Wait(), 100);
    EXPECT_EQ(songp.console(), PlayingText() + ".");
    EXPECT_EQ(songp.standard_error(), "");
  }
}

TEST(SongpTest, ASignalThatTheCallerIgnoresStaysIgnored) {
  // As for a shell script's background job (Ctrl-C and Ctrl-\ ignored), or
  // under nohup: the song plays to its end. So it does for a crash signal
  // ignored and sent from outside.
  TempDir dir;
  WriteFileBytes(dir / "tune.snd", Song({{440, 200}, {660, 200}}));
  struct Case {
    int signal;
    const char* keys;  // typed instead of the signal sent
  } cases[] = {
      {SIGINT, "\x03"}, {SIGQUIT, "\x1c"}, {SIGTERM, nullptr}, {SIGHUP, nullptr}, {SIGABRT, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    PtyProcess songp({SONGP_PATH, "tune.snd"}, {.cwd = dir.path(),
                                                .before_exec = [&] { std::signal(c.signal, SIG_IGN); },
                                                .extra_env = {PrivateSound(dir)}});
    ASSERT_TRUE(songp.WaitFor(" Playing file .."));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into the second record
    if (c.keys)
      songp.Type(c.keys);
    else
      songp.Signal(c.signal);
    EXPECT_EQ(songp.Wait(), 0);
    EXPECT_EQ(songp.console(), PlayingText() + "..");
  }
}

TEST(SongpTest, WithoutATerminalPlaysWithTheConsoleOnStandardError) {
  TempDir dir;
  WriteFileBytes(dir / "tune.snd", Song({{440, 20}, {880, 20}}));
  const testing::DetachedRun run = testing::RunWithoutTerminal(
      {SONGP_PATH, "tune.snd"}, {.cwd = dir.path(), .extra_env = {PrivateSound(dir)}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(run.standard_error, PlayingText() + "..");
}

}  // namespace
}  // namespace songs
