// The render thread on a device in memory: every change at the sample of its
// scheduled time, pacing by the clock, muting and resuming, draining, and
// devices that fail: one that takes nothing, one that has failed for good, one
// that does not answer, one that never opens.
#include "platform/sound/speaker_emulated.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "platform/sound/square_wave.h"
#include "tests/support/pcm_output_memory.h"
#include "tests/support/test_clocks.h"
#include "tests/support/wave_analysis.h"

namespace songs {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::SteadyClock;
using Fault = MemoryPcmOutput::Fault;

constexpr std::int64_t kRate = 48000;

std::size_t Samples(SongTime t) { return static_cast<std::size_t>(t.count() * kRate / 1000000000); }

// The wave that the changes make, as 16-bit samples from stream sample 0.
std::vector<std::int16_t> Expected(std::int64_t count, void (*changes)(SquareWave&)) {
  SquareWave wave(kRate, EmulatedSpeaker::kLevel);
  changes(wave);
  return testing::RenderPcm(wave, static_cast<std::size_t>(count));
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

// A speaker on a device in memory.
std::unique_ptr<EmulatedSpeaker> StartOn(Clock& clock, const std::shared_ptr<MemoryPcmOutput::Tape>& tape) {
  auto speaker = EmulatedSpeaker::Start(clock, std::make_unique<MemoryPcmOutput>(tape));
  EXPECT_NE(speaker, nullptr);
  return speaker;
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

  // A tone from the start, muted at 1200 ms with at most |most_made| samples made, and
  // resumed: waits |settle| after the mute and |still| after the clock moves on.
  void ExpectMuteAndResumeGoOnFromTheNextSample(std::size_t most_made, std::chrono::milliseconds settle,
                                                std::chrono::milliseconds still) {
    speaker_->ToneStart(1000, kStart);
    ASSERT_TRUE(PlayUntil(1200ms));
    speaker_->Mute();
    // While muted nothing is made, whatever the song's clock does.
    std::this_thread::sleep_for(settle);
    const std::size_t made = tape_->samples().size();
    EXPECT_LE(made, most_made);
    clock_.Set(1203ms);
    std::this_thread::sleep_for(still);
    EXPECT_EQ(tape_->samples().size(), made);
    speaker_->Resume();
    ASSERT_TRUE(PlayUntil(1600ms));
    // One wave from the first sample to the last: nothing skipped, nothing twice.
    const auto want = Expected(Samples(600ms), [](SquareWave& w) { w.Sound(0, 1193); });
    ExpectSameSamples(tape_->samples(), want, 0, Samples(585ms));
  }

  ManualClock clock_{kStart};
  std::shared_ptr<MemoryPcmOutput::Tape> tape_ = std::make_shared<MemoryPcmOutput::Tape>();
  std::unique_ptr<EmulatedSpeaker> speaker_ = StartOn(clock_, tape_);
};

TEST(EmulatedSpeakerTest, ChangesLandOnTheSamplesOfTheirScheduledTimes) {
  ManualClock clock(2s);  // the stream starts here
  auto tape = std::make_shared<MemoryPcmOutput::Tape>();
  {
    auto speaker = StartOn(clock, tape);
    speaker->ToneStop(2100ms);        // before any tone: nothing to silence
    speaker->ToneStart(18, 2200ms);   // 18 Hz and below change nothing
    speaker->ToneStart(440, 2500ms);  // the first tone: 24000 samples in
    speaker->ToneStart(0, 2600ms);    // a wait: the tone goes on
    speaker->ToneStart(880, 2700ms);
    speaker->ToneStart(65535, 2800ms);  // far above hearing: the band-limited wave is all but silent
    speaker->ToneStop(3000ms);
    clock.Set(3100ms);
    speaker->Drain();
    EXPECT_EQ(speaker->stats().late_changes, 0);
  }
  const auto want = Expected(Samples(1100ms), [](SquareWave& w) {
    w.Sound(24000, 2711);
    w.Sound(24000 + 9600, 1355);
    w.Sound(24000 + 14400, 18);
    w.Silence(24000 + 24000);
  });
  ExpectSameSamples(tape->samples(), want, 0, Samples(1000ms));
}

TEST(EmulatedSpeakerTest, ASongLateOnTheClockPlaysOnTheSamplesOfItsTimesAtAnyRate) {
  // A clock a day short of the end of what it can hold: a machine up for a long time.
  const SongTime start = SongTime::max() - std::chrono::hours(24);
  for (const std::uint32_t rate : {48000u, 192000u}) {
    SCOPED_TRACE(rate);
    ManualClock clock(start);
    auto tape = std::make_shared<MemoryPcmOutput::Tape>();
    {
      auto speaker = EmulatedSpeaker::Start(clock, std::make_unique<MemoryPcmOutput>(tape, rate));
      ASSERT_NE(speaker, nullptr);
      speaker->ToneStart(440, start + 100ms);
      speaker->ToneStart(880, start + 200ms);
      speaker->ToneStop(start + 300ms);
      clock.Set(start + 400ms);
      speaker->Drain();
      EXPECT_EQ(speaker->stats().late_changes, 0);
    }
    SquareWave wave(rate, EmulatedSpeaker::kLevel);
    wave.Sound(rate / 10, 2711);
    wave.Sound(rate / 5, 1355);
    wave.Silence(rate * 3 / 10);
    const auto want = testing::RenderPcm(wave, rate * 3 / 10 + 1000);
    ExpectSameSamples(tape->samples(), want, 0, want.size());
  }
}

TEST_F(HandClockTest, RendersTheFixedDelayBehindTheClockWhateverTheDevice) {
  speaker_->ToneStart(440, kStart);
  for (const auto t : {1100ms, 1250ms, 1251ms, 1700ms}) {
    ASSERT_TRUE(PlayUntil(t));
    std::this_thread::sleep_for(20ms);  // and no further, though the device would take more
    EXPECT_EQ(tape_->samples().size(), Samples(t - kStart - EmulatedSpeaker::kRenderDelay));
  }
}

TEST_F(HandClockTest, MuteStopsTheSoundWhereItIsAndResumeGoesOnFromTheNextSample) {
  ExpectMuteAndResumeGoOnFromTheNextSample(Samples(185ms), 20ms, 30ms);
}

TEST_F(HandClockTest, MadeAheadMuteAndResumeStillGoOnFromTheNextSample) {
  speaker_->NoChangeBefore(3000ms);
  // The render thread may be waiting out what it made ahead when the mute comes.
  ExpectMuteAndResumeGoOnFromTheNextSample(Samples(225ms), 60ms, 60ms);
}

TEST_F(HandClockTest, WhereNothingChangesTheStreamIsMadeAheadUpToTheNextChangeAndItLandsOnItsSample) {
  speaker_->ToneStart(440, 1100ms);
  speaker_->NoChangeBefore(1300ms);
  // 40 ms beyond what is due (however long the thread takes to get there), and no
  // further...
  ASSERT_TRUE(PlayUntil(1250ms));
  EXPECT_TRUE(WaitForSamples(*tape_, Samples(275ms)));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(tape_->samples().size(), Samples(275ms));
  // ...but never so far that the change at 1300 ms, given on time, would come late.
  ASSERT_TRUE(PlayUntil(1290ms));
  EXPECT_TRUE(WaitForSamples(*tape_, Samples(290ms) + 1));
  std::this_thread::sleep_for(20ms);
  EXPECT_LT(tape_->samples().size(), Samples(300ms) - SquareWave::kEdgeHalfWidth);
  speaker_->ToneStart(880, 1300ms);
  speaker_->ToneStop(1400ms);
  clock_.Set(1500ms);
  speaker_->Drain();
  EXPECT_EQ(speaker_->stats().late_changes, 0);
  const auto want = Expected(Samples(500ms), [](SquareWave& w) {
    w.Sound(Samples(100ms), 2711);
    w.Sound(Samples(300ms), 1355);
    w.Silence(Samples(400ms));
  });
  ExpectSameSamples(tape_->samples(), want, 0, Samples(440ms));
}

TEST_F(HandClockTest, ChangeThatComesTooLateSoundsAtTheFirstSampleLeft) {
  speaker_->ToneStart(440, kStart);
  ASSERT_TRUE(PlayUntil(1500ms));
  speaker_->ToneStop(1200ms);  // long rendered by now
  clock_.Set(1600ms);
  speaker_->Drain();
  EXPECT_EQ(speaker_->stats().late_changes, 1);
  const auto wave = testing::FromPcm(tape_->samples());
  const std::size_t end = testing::EndOfLoud(wave, 0.1);
  EXPECT_GE(end, Samples(485ms));
  EXPECT_LE(end, Samples(500ms));
}

// What the loss report was told.
class Losses {
 public:
  SoundLossReport report() {
    return [this](const std::string& why) {
      std::lock_guard<std::mutex> lock(mutex_);
      whys_.push_back(why);
    };
  }
  std::vector<std::string> whys() {
    std::lock_guard<std::mutex> lock(mutex_);
    return whys_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> whys_;
};

// A speaker on |tape|, named "tape", that tells |losses|.
std::unique_ptr<EmulatedSpeaker> StartTelling(Losses& losses, Clock& clock,
                                              const std::shared_ptr<MemoryPcmOutput::Tape>& tape) {
  std::string why_not;
  auto speaker = EmulatedSpeaker::Start(
      clock, "tape", [tape](std::string*) { return std::make_unique<MemoryPcmOutput>(tape); },
      losses.report(), &why_not);
  EXPECT_NE(speaker, nullptr) << why_not;
  return speaker;
}

TEST(EmulatedSpeakerTest, AFailingDeviceIsGivenUpOnceAndTheSongGoesOnOnTime) {
  struct Case {
    Fault fault;
    const char* why;
    std::chrono::milliseconds song;  // long enough for the fault to be seen
  };
  for (const Case& c :
       {Case{Fault::kFailed, "tape failed for good", 200ms},
        Case{Fault::kNotAnswering, "tape did not answer", 600ms},
        Case{Fault::kStuck, "tape did not answer", EmulatedSpeaker::kStallPatience + 600ms}}) {
    SCOPED_TRACE(c.why);
    SteadyClock clock;
    auto tape = std::make_shared<MemoryPcmOutput::Tape>();
    Losses losses;
    auto speaker = StartTelling(losses, clock, tape);
    ASSERT_NE(speaker, nullptr);
    SongTime at = clock.Now();
    speaker->ToneStart(440, at);
    clock.WaitUntil(at += 100ms);
    tape->set_fault(c.fault);
    // The player's records go on: every call returns at once.
    const auto begun = std::chrono::steady_clock::now();
    const SongTime end = at + c.song;
    while (at < end) {
      speaker->ToneStart(880, at);
      clock.WaitUntil(at += 50ms);
    }
    speaker->ToneStop(at);
    const auto song_end = std::chrono::steady_clock::now();
    speaker->Drain();
    EXPECT_LT(std::chrono::steady_clock::now() - song_end, 100ms);
    const auto drained = std::chrono::steady_clock::now();
    EXPECT_TRUE(speaker->stats().lost);
    speaker.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - drained, 200ms);
    EXPECT_LT(song_end - begun, c.song + 100ms);
    EXPECT_EQ(losses.whys(), std::vector<std::string>{c.why});
    tape->set_fault(Fault::kNone);  // lets the thread left behind end
  }
}

// A device that takes nothing at the song's end holds the end up no longer than songp(1)'s
// half second, and is given up, so that its closing is not waited for either: whether each
// write waits out its patience (no longer, then, than the patience for a call), or each
// answers in time while nothing plays.
TEST(EmulatedSpeakerTest, ADeviceThatTakesNothingAtTheEndHoldsTheEndUpHalfASecondAtMost) {
  struct Case {
    Fault fault;
    std::chrono::milliseconds most;
  };
  for (const Case& c :
       {Case{Fault::kStuck, EmulatedSpeaker::kCallPatience + 150ms}, Case{Fault::kSlow, 500ms}}) {
    SCOPED_TRACE(c.fault == Fault::kStuck ? "stuck" : "slow");
    SteadyClock clock;
    auto tape = std::make_shared<MemoryPcmOutput::Tape>();
    Losses losses;
    auto speaker = StartTelling(losses, clock, tape);
    ASSERT_NE(speaker, nullptr);
    const SongTime at = clock.Now();
    speaker->ToneStart(440, at);
    clock.WaitUntil(at + 200ms);
    speaker->ToneStop(at + 200ms);
    tape->set_fault(c.fault);
    const auto end = std::chrono::steady_clock::now();
    speaker->Drain();
    speaker.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - end, c.most);
    EXPECT_EQ(losses.whys(), std::vector<std::string>{"tape did not answer"});
    tape->set_fault(Fault::kNone);  // lets the thread left behind end
  }
}

TEST(EmulatedSpeakerTest, ADeviceThatNeverOpensIsNotWaitedForBeyondTheOpensPatience) {
  SteadyClock clock;
  auto tape = std::make_shared<MemoryPcmOutput::Tape>();
  tape->set_fault(Fault::kNotAnswering);
  std::string why_not;
  const auto begun = std::chrono::steady_clock::now();
  // The opener, as ALSA's file plugin opening a FIFO that no one reads, does not return.
  auto speaker = EmulatedSpeaker::Start(
      clock, "tape",
      [tape](std::string*) {
        MemoryPcmOutput(tape).Write(nullptr, 0, 0ms);
        return std::make_unique<MemoryPcmOutput>(tape);
      },
      nullptr, &why_not);
  const auto waited = std::chrono::steady_clock::now() - begun;
  EXPECT_EQ(speaker, nullptr);
  EXPECT_EQ(why_not, "tape did not answer");
  EXPECT_GE(waited, EmulatedSpeaker::kOpenPatience);
  EXPECT_LT(waited, EmulatedSpeaker::kOpenPatience + 100ms);
  tape->set_fault(Fault::kNone);
}

}  // namespace
}  // namespace songs
