// The PC speaker against a file standing in for the kernel's input device:
// the events it is sent, and silence whenever the speaker is let go.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "platform/sound/speaker_pcspkr-linux.h"
#include "tests/support/file_bytes.h"
#include "tests/support/pcspkr_tones.h"
#include "tests/support/temp_dir.h"

namespace songs {
namespace {

using testing::PcSpeakerTones;
using testing::ReadFileBytes;
using testing::TempDir;

TEST(PcSpeakerTest, SendsEachToneAndSilence) {
  TempDir dir;
  const std::string device = dir / "spkr";
  testing::WriteFileBytes(device, "");
  std::string why;
  {
    auto speaker = PcSpeaker::Open(device, &why);
    ASSERT_TRUE(speaker) << why;
    speaker->ToneStart(440, SongTime{0});
    speaker->ToneStart(18, SongTime{0});  // 18 Hz and below change nothing
    speaker->ToneStart(0, SongTime{0});
    speaker->ToneStart(19, SongTime{0});
    speaker->ToneStart(65535, SongTime{0});
    speaker->ToneStop(SongTime{0});
    speaker->Resume();  // nothing was muted
    speaker->ToneStart(1000, SongTime{0});
    speaker->Mute();
    speaker->Resume();
  }
  // The last 0: letting the speaker go silences it.
  EXPECT_EQ(PcSpeakerTones(device), (std::vector<int>{440, 19, 65535, 0, 1000, 0, 1000, 0}));
}

TEST(PcSpeakerTest, DeviceThatWillNotOpenSaysWhy) {
  TempDir dir;
  std::string why;
  EXPECT_FALSE(PcSpeaker::Open(dir / "none", &why));
  EXPECT_NE(why.find(dir / "none"), std::string::npos) << why;
  EXPECT_NE(why.find("No such file"), std::string::npos) << why;
}

// Without udev's link the speaker is looked for among the input devices; here
// none of them takes a tone, and the reason names each one tried, in order.
TEST(PcSpeakerTest, WithoutTheLinkNamesEveryDeviceTried) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> make;  // fills the folder of input devices
    const char* why;                           // what follows the link's own reason
  };
  const auto devices = [](const TempDir& dir) {
    ASSERT_EQ(::mkdir((dir / "input").c_str(), 0755), 0);
    testing::WriteFileBytes(dir / "input/event0", "");                      // no input device
    ASSERT_EQ(::mkfifo((dir / "input/event1").c_str(), 0666), 0);           // nobody reads it
    ASSERT_EQ(::symlink("/dev/null", (dir / "input/event10").c_str()), 0);  // a device, not for input
    testing::WriteFileBytes(dir / "input/mice", "");                        // not an event device
  };
  const std::vector<Case> cases = {
      {"no folder", [](const TempDir&) {}, ", nor can @/input be read (No such file or directory)"},
      {"empty folder", [](const TempDir& dir) { ::mkdir((dir / "input").c_str(), 0755); },
       ", and @/input has no event device"},
      {"no tone", devices,
       ", and no device in @/input takes a tone (event0 takes no tone, event1 will not open (No such "
       "device or address), event10 takes no tone)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir);
    std::string why;
    EXPECT_FALSE(PcSpeaker::Find(dir / "by-path/spkr", dir / "input", &why));
    std::string expected =
        "PC speaker " + (dir / "by-path/spkr") + " will not open (No such file or directory)";
    for (const char* at = c.why; *at != '\0'; ++at) expected += *at == '@' ? dir.path() : std::string(1, *at);
    EXPECT_EQ(why, expected);
    // Nothing was sent to a device that takes no tone.
    const std::string sent = testing::ReadFileBytes(dir / "input/event0");
    EXPECT_TRUE(sent == "" || sent == "<missing>") << sent.size() << " bytes sent";
  }
}

TEST(PcSpeakerTest, LinkThatWillNotOpenIsTheAnswer) {
  // The link is there but is no device: nothing else is tried.
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "input").c_str(), 0755), 0);
  testing::WriteFileBytes(dir / "input/event0", "");
  std::string why;
  EXPECT_FALSE(PcSpeaker::Find(dir.path(), dir / "input", &why));
  EXPECT_EQ(why, "PC speaker " + dir.path() + " will not open (Is a directory)");
}

}  // namespace
}  // namespace songs
