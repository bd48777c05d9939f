// The render thread on a device in memory: every change at the sample of its
// scheduled time, pacing by the clock, muting, draining, a stuck device.
#include "platform/sound/speaker_emulated.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "tests/support/pcm_output_memory.h"
#include "tests/support/test_clocks.h"
#include "tests/support/wave_analysis.h"

namespace songs {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::SteadyClock;

constexpr std::int64_t kRate = 48000;

std::size_t Samples(SongTime t) { return static_cast<std::size_t>(t.count() * kRate / 1000000000); }

// The wave that the changes make, as 16-bit samples from stream sample 0.
std::vector<std::int16_t> Expected(std::int64_t count, void (*changes)(SquareWave&)) {
  SquareWave wave(kRate, EmulatedSpeaker::kLevel);
  changes(wave);
  std::vector<float> out(static_cast<std::size_t>(count));
  wave.Render(out.data(), out.size());
  std::vector<std::int16_t> pcm(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) pcm[i] = static_cast<std::int16_t>(std::lrint(out[i] * 32767));
  return pcm;
}

// Waits (in real time) until |tape| holds |count| samples.
bool WaitForSamples(const MemoryPcmOutput::Tape& tape, std::size_t count) {
  for (int i = 0; i < 400 && tape.samples().size() < count; ++i) std::this_thread::sleep_for(5ms);
  return tape.samples().size() >= count;
}

void ExpectSameSamples(const std::vector<std::int16_t>& got, const std::vector<std::int16_t>& want,
                       std::size_t from, std::size_t to) {
  ASSERT_GE(got.size(), to);
  ASSERT_GE(want.size(), to);
  for (std::size_t i = from; i < to; ++i) ASSERT_NEAR(got[i], want[i], 1) << "sample " << i;
}

// A speaker on a clock that the test moves by hand, its stream starting at 1 s.
class HandClockTest : public ::testing::Test {
 protected:
  static constexpr SongTime kStart = 1s;

  // Moves the clock to |t| and waits until the samples due by then are in.
  bool PlayUntil(SongTime t) {
    clock_.Set(t);
    return WaitForSamples(*tape_, Samples(t - kStart - EmulatedSpeaker::kRenderDelay));
  }

  ManualClock clock_{kStart};
  std::shared_ptr<MemoryPcmOutput::Tape> tape_ = std::make_shared<MemoryPcmOutput::Tape>();
  EmulatedSpeaker speaker_{clock_, std::make_unique<MemoryPcmOutput>(tape_)};
};

TEST(EmulatedSpeakerTest, ChangesLandOnTheSamplesOfTheirScheduledTimes) {
  ManualClock clock(2s);  // the stream starts here
  auto tape = std::make_shared<MemoryPcmOutput::Tape>();
  {
    EmulatedSpeaker speaker(clock, std::make_unique<MemoryPcmOutput>(tape));
    speaker.ToneStop(2100ms);        // before any tone: nothing to silence
    speaker.ToneStart(18, 2200ms);   // 18 Hz and below change nothing
    speaker.ToneStart(440, 2500ms);  // the first tone: 24000 samples in
    speaker.ToneStart(0, 2600ms);    // a wait: the tone goes on
    speaker.ToneStart(880, 2700ms);
    speaker.ToneStart(65535, 2800ms);  // far above hearing: the band-limited wave is all but silent
    speaker.ToneStop(3000ms);
    clock.Set(3100ms);
    speaker.Drain();
    EXPECT_EQ(speaker.stats().late_changes, 0);
  }
  const auto want = Expected(Samples(1100ms), [](SquareWave& w) {
    w.Sound(24000, 2711);
    w.Sound(24000 + 9600, 1355);
    w.Sound(24000 + 14400, 18);
    w.Silence(24000 + 24000);
  });
  ExpectSameSamples(tape->samples(), want, 0, Samples(1000ms));
}

TEST_F(HandClockTest, RendersTheFixedDelayBehindTheClockWhateverTheDevice) {
  speaker_.ToneStart(440, kStart);
  for (const auto t : {1100ms, 1250ms, 1251ms, 1700ms}) {
    ASSERT_TRUE(PlayUntil(t));
    std::this_thread::sleep_for(20ms);  // and no further, though the device would take more
    EXPECT_EQ(tape_->samples().size(), Samples(t - kStart - EmulatedSpeaker::kRenderDelay));
  }
}

TEST(EmulatedSpeakerTest, DrainLetsTheLastTonePlayWhole) {
  // As the player does, in real time: a record's tone, its wait, the stop at
  // its scheduled end. A machine so busy that a change came after its sample
  // was made (a late change: ChangeThatComesTooLateSoundsAtTheFirstSampleLeft)
  // has the run made again.
  for (int run = 0; run < 3; ++run) {
    SteadyClock clock;
    auto tape = std::make_shared<MemoryPcmOutput::Tape>();
    EmulatedSpeaker speaker(clock, std::make_unique<MemoryPcmOutput>(tape));
    const SongTime start = clock.Now() + 5ms;
    clock.WaitUntil(start);
    speaker.ToneStart(1000, start);
    clock.WaitUntil(start + 60ms);
    speaker.ToneStop(start + 60ms);
    speaker.Drain();
    if (speaker.stats().late_changes != 0) continue;
    const auto wave = testing::FromPcm(tape->samples());
    const std::size_t first = testing::FirstLoud(wave, 0.1);
    ASSERT_LT(first, wave.size());
    // 60 ms of tone, then the step down to silence whole.
    EXPECT_GE(wave.size(), first + 60 * 48 + SquareWave::kEdgeHalfWidth);
    EXPECT_NEAR(double(testing::EndOfLoud(wave, 0.1)), double(first + 60 * 48), 2);
    return;
  }
  GTEST_SKIP() << "the machine was too busy to give the changes in time";
}

TEST_F(HandClockTest, MuteSilencesAtOnceAndResumeGoesOnInPhase) {
  speaker_.ToneStart(1000, kStart);
  ASSERT_TRUE(PlayUntil(1200ms));
  speaker_.Mute();
  // Mute returns once what the device held has been dropped.
  EXPECT_EQ(tape_->discards(), 1);
  const std::size_t muted_from = tape_->samples().size();
  ASSERT_TRUE(PlayUntil(1400ms));
  speaker_.Resume();
  const std::size_t resumed_by = tape_->samples().size();
  ASSERT_TRUE(PlayUntil(1600ms));
  const auto got = tape_->samples();
  for (std::size_t i = muted_from; i < Samples(385ms); ++i) ASSERT_EQ(got[i], 0) << i;
  // The wave has run on meanwhile: it comes back where it would have been.
  const auto want = Expected(Samples(600ms), [](SquareWave& w) { w.Sound(0, 1193); });
  ExpectSameSamples(got, want, resumed_by + 480, Samples(585ms));
}

TEST(EmulatedSpeakerTest, StuckDeviceHoldsUpNothing) {
  SteadyClock clock;
  auto tape = std::make_shared<MemoryPcmOutput::Tape>();
  tape->set_stuck(true);
  const auto begun = std::chrono::steady_clock::now();
  {
    EmulatedSpeaker speaker(clock, std::make_unique<MemoryPcmOutput>(tape));
    speaker.ToneStart(440, clock.Now());
    clock.WaitUntil(clock.Now() + 50ms);
    speaker.ToneStop(clock.Now());
    speaker.Drain();
    EXPECT_GT(speaker.stats().refused, 0);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s);
  // Leaving, the speaker drops whatever the device still held.
  EXPECT_GE(tape->discards(), 1);
}

TEST_F(HandClockTest, ChangeThatComesTooLateSoundsAtTheFirstSampleLeft) {
  speaker_.ToneStart(440, kStart);
  ASSERT_TRUE(PlayUntil(1500ms));
  speaker_.ToneStop(1200ms);  // long rendered by now
  clock_.Set(1600ms);
  speaker_.Drain();
  EXPECT_EQ(speaker_.stats().late_changes, 1);
  const auto wave = testing::FromPcm(tape_->samples());
  const std::size_t end = testing::EndOfLoud(wave, 0.1);
  EXPECT_GE(end, Samples(485ms));
  EXPECT_LE(end, Samples(500ms));
}

}  // namespace
}  // namespace songs
