// The wave handed to the device: all of it to a device that takes it, and to
// one that takes less, the rest let go so that the stream keeps its clock.
#include "platform/sound/wave_feed.h"

#include <gtest/gtest.h>

#include "tests/support/wave_analysis.h"

namespace songs {
namespace {

constexpr std::uint32_t kRate = 48000;

TEST(WaveFeedTest, TheDeviceGetsTheWaveUpToTheTargetAndWhatItWillNotTakeIsLetGo) {
  SquareWave wave(kRate, 0.25f), same(kRate, 0.25f);
  wave.Sound(0, 2711);
  same.Sound(0, 2711);
  const auto want = testing::RenderPcm(same, 3000);
  WaveFeed feed(wave);
  std::vector<std::int16_t> got;
  std::size_t room = 1500;  // then the device is full
  const WaveFeed::Write write = [&](const std::int16_t* samples, std::size_t count) {
    const std::size_t n = std::min(count, room);
    got.insert(got.end(), samples, samples + n);
    room -= n;
    return n;
  };
  feed.FeedUpTo(1000, write);
  feed.FeedUpTo(2000, write);
  EXPECT_EQ(got, std::vector<std::int16_t>(want.begin(), want.begin() + 1500));
  EXPECT_EQ(feed.made(), 2000);
  EXPECT_EQ(feed.taken(), 1500);
  EXPECT_EQ(feed.taken_end(), 1500);
  EXPECT_EQ(feed.refused(), 500);
  room = 1000;  // room again: the stream goes on where it is, the samples let go are lost
  feed.FeedUpTo(3000, write);
  EXPECT_EQ(std::vector<std::int16_t>(got.begin() + 1500, got.end()),
            std::vector<std::int16_t>(want.begin() + 2000, want.end()));
  EXPECT_EQ(feed.taken_end(), 3000);
  EXPECT_EQ(feed.refused(), 500);
}

}  // namespace
}  // namespace songs
