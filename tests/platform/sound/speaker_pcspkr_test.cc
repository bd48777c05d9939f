// The PC speaker against a file standing in for the kernel's input device:
// the events it is sent, and silence whenever the speaker is let go.
#include <gtest/gtest.h>

#include "platform/sound/speaker_pcspkr-linux.h"
#include "tests/support/pcspkr_tones.h"
#include "tests/support/pty_process.h"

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

}  // namespace
}  // namespace songs
