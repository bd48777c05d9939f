// How far the stream is made: a device clock that runs ahead is followed at
// once, one that falls behind only past the slack; and the tick wanders.
#include "platform/sound/pacing.h"

#include <gtest/gtest.h>

namespace songs {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::int64_t kSlack = kRate * Pacing::kSlack.count() / 1000;

TEST(PacingTest, ARisingCorrectionIsFollowedAtOnceAFallingOneOnlyPastTheSlack) {
  Pacing pacing(kRate, 480);
  EXPECT_EQ(pacing.Target(1000, 0), 1000);
  EXPECT_EQ(pacing.Target(1000, 96), 1096);                // a device that runs fast: at once
  EXPECT_EQ(pacing.Target(1000, 96 - kSlack), 1096);       // seems slow, within the slack: held
  EXPECT_EQ(pacing.Target(1000, 96 - kSlack - 10), 1086);  // past it: followed to the slack's edge
  EXPECT_EQ(pacing.Target(1000, 96), 1096);
}

TEST(PacingTest, TheTickIsHalfThePeriodWithinItsBoundsAndEachWaitBetweenHalfAndWhole) {
  struct Case {
    std::size_t period;
    std::chrono::microseconds tick;
  };
  for (const Case& c :
       {Case{480, std::chrono::microseconds{5000}}, Case{240, std::chrono::microseconds{2500}},
        Case{24, Pacing::kShortestTick}, Case{4800, Pacing::kLongestTick}}) {
    Pacing pacing(kRate, c.period);
    EXPECT_EQ(pacing.tick(), c.tick) << "period " << c.period;
    auto least = pacing.tick(), most = std::chrono::microseconds{0};
    for (int i = 0; i < 1000; ++i) {
      const auto wait = pacing.NextTick();
      least = std::min(least, wait);
      most = std::max(most, wait);
    }
    EXPECT_GE(least, c.tick / 2);
    EXPECT_LE(most, c.tick);
    EXPECT_GT(most - least, c.tick / 4);  // it wanders
  }
}

}  // namespace
}  // namespace songs
