// The PC speaker against a file standing in for the kernel's input device:
// the events it is sent, and silence whenever the speaker is let go.
#include "platform/speaker_pcspkr-linux.h"

#include <gtest/gtest.h>
#include <linux/input.h>

#include <cstring>

#include "tests/support/pty_process.h"

namespace songs {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;

// The tones (0: silence) of the EV_SND / SND_TONE events in the file; -1 for any other event.
std::vector<int> Tones(const std::string& path) {
  const std::string bytes = ReadFileBytes(path);
  EXPECT_EQ(bytes.size() % sizeof(input_event), 0u);
  std::vector<int> tones;
  for (std::size_t at = 0; at + sizeof(input_event) <= bytes.size(); at += sizeof(input_event)) {
    input_event event{};
    std::memcpy(&event, bytes.data() + at, sizeof event);
    tones.push_back(event.type == EV_SND && event.code == SND_TONE ? event.value : -1);
  }
  return tones;
}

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
  EXPECT_EQ(Tones(device), (std::vector<int>{440, 19, 65535, 0, 1000, 0, 1000, 0}));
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
