// The player on the PC speaker, a file standing in for the kernel's device:
// whichever way the player ends, the last thing the speaker hears is silence.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <thread>

#include "platform/sound/speaker_pcspkr-linux.h"
#include "player/player.h"
#include "tests/support/file_bytes.h"
#include "tests/support/pcspkr_tones.h"
#include "tests/support/pty_process.h"
#include "tests/support/song_bytes.h"
#include "tests/support/temp_dir.h"

namespace songs {
namespace {

using namespace std::chrono_literals;
using testing::PcSpeakerTones;
using testing::PtyProcess;
using testing::TempDir;

// songp, with the PC speaker at |device|.
int PlayOnPcSpeaker(const std::string& song, const std::string& device) {
  return PlayOnTerminal({song}, [&](Clock&) -> std::unique_ptr<Speaker> {
    std::string why;
    return PcSpeaker::Open(device, &why);
  });
}

TEST(PcSpeakerWaysOutTest, EveryWayOutLeavesTheSpeakerSilent) {
  struct Case {
    const char* way;
    std::string song;                      // the song file's bytes
    std::function<void(PtyProcess&)> end;  // what ends it, once the first tone sounds
    int status;                            // exit status, or 128 + signal
  };
  const std::string record_440 = testing::Song({{440, 300}});
  const std::string long_song = record_440 + record_440 + record_440 + record_440;
  const auto nothing = [](PtyProcess&) {};
  const auto signal = [](int number) { return [number](PtyProcess& p) { p.Signal(number); }; };
  const std::vector<Case> cases = {
      {"the end", record_440, nothing, 0},
      {"Esc", long_song, [](PtyProcess& p) { p.Type("\x1b"); }, 0},
      {"the run-time error report", record_440 + "\xb8", nothing, 100},
      {"Ctrl-C", long_song, [](PtyProcess& p) { p.Type("\x03"); }, 255},
      {"SIGTERM", long_song, signal(SIGTERM), 128 + SIGTERM},
      {"SIGHUP", long_song, signal(SIGHUP), 128 + SIGHUP},
      {"SIGQUIT", long_song, signal(SIGQUIT), 128 + SIGQUIT},
      {"SIGUSR1", long_song, signal(SIGUSR1), 128 + SIGUSR1},
      {"SIGXCPU", long_song, signal(SIGXCPU), 128 + SIGXCPU},
      // A crash: its handler silences the device with one write of its own.
      {"SIGSEGV", long_song, signal(SIGSEGV), 128 + SIGSEGV},
      {"SIGABRT", long_song, signal(SIGABRT), 128 + SIGABRT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    TempDir dir;
    const std::string song = dir / "song.snd", device = dir / "spkr";
    testing::WriteFileBytes(song, c.song);
    testing::WriteFileBytes(device, "");
    PtyProcess player([&] {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      return PlayOnPcSpeaker(song, device);
    });
    ASSERT_TRUE(player.WaitFor(" Playing file ."));
    for (int i = 0; i < 200 && PcSpeakerTones(device).empty(); ++i) std::this_thread::sleep_for(5ms);
    c.end(player);
    EXPECT_EQ(player.Wait(), c.status);
    const auto tones = PcSpeakerTones(device);
    ASSERT_GE(tones.size(), 2u);
    EXPECT_EQ(tones.front(), 440);
    EXPECT_EQ(tones.back(), 0);
  }
}

}  // namespace
}  // namespace songs
