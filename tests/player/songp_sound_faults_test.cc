// songp when the sound setup fails, through the real faults: sound libraries
// that complain on standard error (an unprivileged user whose home cannot be
// written, few descriptors, little memory), no render thread (too many
// processes), and a device that never answers (ALSA's file plugin writing into
// a FIFO that no one reads). The song plays on, the user sees one line.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/pty_process.h"
#include "tests/support/song_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged_user.h"

namespace songs {
namespace {

using namespace std::chrono_literals;
using testing::PtyProcess;
using testing::TempDir;
using Steady = std::chrono::steady_clock;

constexpr char kBanner[] = "\r\nPlovik Chat - Song Player 1.00 - (C) 2026 Plovik Chat song tools\r\n";
constexpr char kPulsePlugin[] = "/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pulse.so";
constexpr char kNoSound[] = "songp: no sound output found: ";

void Limit(int resource, rlim_t value) {
  const rlimit limit{value, value};
  if (::setrlimit(resource, &limit) != 0) ::_exit(123);
}

// A folder for the song and the configuration that an unprivileged run can read.
class SoundFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(dir_.path().c_str(), 0755);
    testing::WriteFileBytes(song_, testing::Song({{440, 100}, {880, 100}}));
    songp_ = testing::CopyOfProgram(SONGP_PATH, dir_);  // for an unprivileged user too
  }

  // The ALSA configuration |text|, for songp's environment.
  std::string Config(const std::string& text) {
    testing::WriteFileBytes(dir_ / "asound.conf", text);
    return "ALSA_CONFIG_PATH=" + (dir_ / "asound.conf");
  }

  TempDir dir_;
  const std::string song_ = dir_ / "song.snd";
  std::string songp_;
};

TEST_F(SoundFaultTest, NoMessageOfASoundLibraryReachesTheUser) {
  if (::access(kPulsePlugin, R_OK) != 0)
    GTEST_SKIP() << "ALSA's pulse plugin is not installed (libasound2-plugins)";
  // The pulse plugin, as Debian's pulseaudio package makes ALSA's "default", with no
  // server to reach: the library writes its complaints to standard error.
  const std::string pulse = Config("pcm.!default { type pulse }\nctl.!default { type pulse }\n");
  struct Case {
    const char* name;
    std::function<void()> fault;
    bool terminal;
  };
  std::vector<Case> cases = {
      // "Failed to create secure directory (/root/.config/pulse): Permission denied"
      {"an unprivileged user whose home cannot be written", [] { testing::DropRootPrivileges(); }, true},
      {"the same without a terminal: the console is standard error", [] { testing::DropRootPrivileges(); },
       false},
  };
#ifndef SONGS_SANITIZE  // the sanitizers' own work needs descriptors, and far more address space
  // "cannot create wakeup pipe", "socket(): Too many open files"
  cases.push_back({"eight descriptors",
                   [] {
                     ::close_range(3, ~0U, 0);  // as a shell starts it: only the standard three open
                     Limit(RLIMIT_NOFILE, 8);
                   },
                   true});
  // "mmap() failed: Cannot allocate memory"
  cases.push_back({"20 MB of address space", [] { Limit(RLIMIT_AS, 20 << 20); }, true});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::PtyOptions options{.before_exec = c.fault, .extra_env = {pulse, "HOME=/root"}};
    std::string console, standard_error;
    int status = 0;
    if (c.terminal) {
      PtyProcess songp({songp_, song_}, options);
      status = songp.Wait();
      console = songp.console();
      standard_error = songp.standard_error();
    } else {
      const testing::DetachedRun run = testing::RunWithoutTerminal({songp_, song_}, options);
      status = run.status;
      // The console's text, and between it the one line.
      standard_error = run.standard_error;
      const auto line = standard_error.find(kNoSound);
      if (line != std::string::npos) {
        console = standard_error.substr(0, line) + standard_error.substr(standard_error.find('\n', line) + 1);
        standard_error = standard_error.substr(line, standard_error.find('\n', line) + 1 - line);
      }
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(console, std::string(kBanner) + " Playing file ...");
    EXPECT_TRUE(standard_error.starts_with(kNoSound)) << standard_error;
    EXPECT_EQ(standard_error.find('\n'), standard_error.size() - 1) << standard_error;
  }
}

TEST_F(SoundFaultTest, ARenderThreadThatCannotStartLeavesTheSongSilentWithOneLine) {
  // One process for the user at most: the render thread is refused (EAGAIN). The
  // device itself would work.
  PtyProcess songp({songp_, song_},
                   {.before_exec =
                        [] {
                          testing::DropRootPrivileges();
                          Limit(RLIMIT_NPROC, 1);
                        },
                    // Nor can a leak checker start its thread at the end.
                    .extra_env = {Config("pcm.!default { type null }\n"), "ASAN_OPTIONS=detect_leaks=0"}});
  EXPECT_EQ(songp.Wait(), 0);
  EXPECT_EQ(songp.console(), std::string(kBanner) + " Playing file ...");
  const std::string line = songp.standard_error();
  EXPECT_TRUE(line.starts_with(kNoSound)) << line;
  EXPECT_NE(line.find("ALSA device \"default\" has no render thread (Resource temporarily unavailable)"),
            std::string::npos)
      << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
}

class UnansweringDeviceTest : public SoundFaultTest {
 protected:
  void SetUp() override {
    SoundFaultTest::SetUp();
    ::mkfifo((dir_ / "fifo").c_str(), 0600);
    // ALSA's file plugin opens its file as the device opens: a FIFO that no one reads
    // holds that open up for ever.
    config_ = Config("pcm.!default { type file slave.pcm { type null } file \"" + (dir_ / "fifo") +
                     "\" format \"raw\" }\n");
  }

  std::string config_;
};

TEST_F(UnansweringDeviceTest, IsGivenUpAfterTheOpensPatienceAndTheSongPlaysSilently) {
  PtyProcess songp({songp_, song_}, {.extra_env = {config_}});
  EXPECT_EQ(songp.Wait(), 0);
  EXPECT_EQ(songp.console(), std::string(kBanner) + " Playing file ...");
  const auto waited = songp.ShownAt(" Playing file .") - songp.ShownAt(kBanner);
  EXPECT_GE(waited, 950ms);
  EXPECT_LT(waited, 1500ms);
  const std::string line = songp.standard_error();
  EXPECT_TRUE(line.starts_with(kNoSound)) << line;
  EXPECT_TRUE(line.ends_with("ALSA device \"default\" did not answer\n")) << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
}

TEST_F(UnansweringDeviceTest, CtrlCWhileItOpensEndsTheProgramAtOnce) {
  PtyProcess songp({songp_, song_}, {.extra_env = {config_}});
  ASSERT_TRUE(songp.WaitFor(kBanner));
  std::this_thread::sleep_for(300ms);  // well into the open
  const auto typed = Steady::now();
  songp.Type("\x03");
  EXPECT_EQ(songp.Wait(), 255);
  EXPECT_EQ(songp.console(), std::string(kBanner) + "^C\r\n");
  EXPECT_LT(songp.ShownAt("^C") - typed, 200ms);
  EXPECT_EQ(songp.standard_error(), "");
}

}  // namespace
}  // namespace songs
