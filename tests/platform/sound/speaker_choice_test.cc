// Which speaker is chosen, in a child process whose ALSA configuration the
// test sets: the sound card when "default" works, silence and one reason
// otherwise, and never a word from ALSA itself.
#include "platform/sound/speaker_choice.h"

#include <gtest/gtest.h>

#include "platform/sound/speaker_pcspkr-linux.h"
#include "tests/support/alsa_capture.h"
#include "tests/support/pty_process.h"
#include "tests/support/test_clocks.h"
#include "tests/support/wave_analysis.h"

namespace songs {
namespace {

using namespace std::chrono_literals;
using testing::AlsaCapture;
using testing::PtyProcess;

// In the child: chooses a speaker, writes the reason for silence to standard
// output, plays a 440 Hz tone for 100 ms, and ends.
int ChooseAndPlay() {
  testing::SteadyClock clock;
  std::string why;
  auto speaker = ChooseSpeaker(clock, nullptr, &why);
  std::fputs(why.c_str(), stdout);
  std::fflush(stdout);
  const SongTime start = clock.Now();
  speaker->ToneStart(440, start);
  clock.WaitUntil(start + 100ms);
  speaker->ToneStop(start + 100ms);
  speaker->Drain();
  return 0;
}

class SpeakerChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::PcSpeakerWouldBeChosen()) GTEST_SKIP() << "this machine's PC speaker comes first";
  }
};

TEST_F(SpeakerChoiceTest, SoundCardWhenDefaultDeviceWorks) {
  AlsaCapture capture;
  PtyProcess child(ChooseAndPlay, {.extra_env = {capture.environment()}});
  ASSERT_EQ(child.Wait(), 0);
  EXPECT_EQ(child.standard_output(), "");
  EXPECT_EQ(child.standard_error(), "");
  EXPECT_EQ(child.console(), "");
  const auto wave = testing::FromPcm(capture.samples());
  const std::size_t first = testing::FirstLoud(wave, 0.1);
  ASSERT_LT(first, wave.size());
  EXPECT_NEAR(testing::MeasuredFrequency(wave, 48000, first, first + 4800), 1193181.0 / 2711, 0.1);
}

TEST_F(SpeakerChoiceTest, SilenceWithTheReasonsWhenNothingSounds) {
  struct Case {
    const char* name;
    std::string config;
    const char* reason;
  };
  // No "default" at all; one that ALSA cannot even evaluate, as on a machine
  // without a card, where ALSA would complain loudly on standard error.
  for (const Case& c : {Case{"missing", "# nothing\n", "No such file or directory"},
                        Case{"no card", "pcm.!default { type hw; card 7 }\n", "\"default\""}}) {
    SCOPED_TRACE(c.name);
    AlsaCapture config(c.config);
    PtyProcess child(ChooseAndPlay, {.extra_env = {config.environment()}});
    ASSERT_EQ(child.Wait(), 0);
    const std::string why = child.standard_output();
    EXPECT_NE(why.find(kPcSpeakerDevice), std::string::npos) << why;
    EXPECT_NE(why.find("ALSA device \"default\""), std::string::npos) << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    EXPECT_EQ(child.standard_error(), "");
    EXPECT_EQ(child.console(), "");
  }
}

}  // namespace
}  // namespace songs
