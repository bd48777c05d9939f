// Where the changes land in the stream: the first tone fixes the song's place,
// later changes follow by the song's times, a change after its sample sounds at
// the first one left, and the stream is made whole past the last change.
#include "platform/sound/change_placement.h"

#include <gtest/gtest.h>

#include "platform/sound/speaker.h"
#include "tests/support/wave_analysis.h"

namespace songs {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 48000;
constexpr float kLevel = 0.25f;

TEST(ChangePlacementTest, TheLastToneIsMadeWholeByTheDrainTarget) {
  // A record's tone, its wait, the stop at its scheduled end.
  ChangePlacement placement(kRate, 2s);
  SquareWave wave(kRate, kLevel);
  placement.Place(2005ms, ToneDivisor(1000), wave);
  placement.Place(2065ms, 0, wave);
  const auto pcm = testing::RenderPcm(wave, static_cast<std::size_t>(placement.drain_target()));
  const auto samples = testing::FromPcm(pcm);
  const std::size_t first = testing::FirstLoud(samples, 0.1);
  ASSERT_LT(first, samples.size());
  // 60 ms of tone, then the step down to silence whole.
  EXPECT_GE(samples.size(), first + 60 * 48 + SquareWave::kEdgeHalfWidth);
  EXPECT_NEAR(double(testing::EndOfLoud(samples, 0.1)), double(first + 60 * 48), 2);
  EXPECT_EQ(placement.late_changes(), 0);
}

TEST(ChangePlacementTest, AFirstToneGivenLateMovesTheSongAndTheChangesAfterItKeepTheirDistance) {
  ChangePlacement placement(kRate, 1s);
  SquareWave wave(kRate, kLevel);
  placement.Place(1050ms, 0, wave);  // before any tone: nothing to silence
  testing::RenderPcm(wave, 4800);    // 100 ms made already
  placement.Place(1020ms, ToneDivisor(440), wave);
  placement.Place(1120ms, 0, wave);
  EXPECT_EQ(placement.late_changes(), 0);
  const auto samples = testing::FromPcm(testing::RenderPcm(wave, 9600));
  // The tone starts at the first sample left, and lasts its 100 ms.
  EXPECT_EQ(testing::FirstLoud(samples, 0.1), std::size_t{SquareWave::kEdgeHalfWidth + 1});
  EXPECT_NEAR(double(testing::EndOfLoud(samples, 0.1)), double(SquareWave::kEdgeHalfWidth + 1 + 4800), 2);
}

TEST(ChangePlacementTest, AChangeAfterItsSampleWasMadeIsLateAndSoundsAtTheFirstSampleLeft) {
  ChangePlacement placement(kRate, 1s);
  SquareWave wave(kRate, kLevel);
  placement.Place(1s, ToneDivisor(440), wave);
  testing::RenderPcm(wave, 4800);
  placement.Place(1050ms, 0, wave);
  EXPECT_EQ(placement.late_changes(), 1);
  const auto samples = testing::FromPcm(testing::RenderPcm(wave, 960));
  EXPECT_LE(testing::EndOfLoud(samples, 0.1), std::size_t{SquareWave::kEdgeHalfWidth + 2});
}

// The latest moment a song's clock can stand at with a day still ahead of it.
constexpr SongTime kLatestStart = SongTime::max() - std::chrono::hours(24);

TEST(ChangePlacementTest, TimesFarIntoALongSongOrLateOnTheClockLandOnTheirExactSamples) {
  struct Case {
    const char* what;
    SongTime origin;
    SongTime into;  // how far into the stream
    std::uint32_t rate;
  };
  for (const Case& c :
       {Case{"54 hours in at 48 kHz", 1s, std::chrono::hours(54), 48000},
        Case{"54 hours in at 192 kHz", 1s, std::chrono::hours(54), 192000},
        Case{"a day before the clock's end at 48 kHz", kLatestStart, std::chrono::hours(23), 48000},
        Case{"a day before the clock's end at 192 kHz", kLatestStart, std::chrono::hours(23), 192000}}) {
    SCOPED_TRACE(c.what);
    const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(c.into).count();
    ChangePlacement placement(c.rate, c.origin);
    EXPECT_EQ(placement.StreamSample(c.origin + c.into), seconds * c.rate);
    EXPECT_EQ(placement.StreamSample(c.origin + c.into + 500ms), seconds * c.rate + c.rate / 2);
    // A tone at the start, and one that far in: the second lands that many samples on.
    SquareWave wave(c.rate, kLevel);
    placement.Place(c.origin + 10ms, ToneDivisor(440), wave);
    placement.Place(c.origin + 10ms + c.into, ToneDivisor(880), wave);
    EXPECT_EQ(placement.drain_target(), c.rate / 100 + seconds * c.rate + SquareWave::kEdgeHalfWidth + 1 +
                                            c.rate * ChangePlacement::kDrainMargin.count() / 1000);
    EXPECT_EQ(placement.late_changes(), 0);
  }
}

}  // namespace
}  // namespace songs
