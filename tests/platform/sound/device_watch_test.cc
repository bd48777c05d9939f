// The watches on the device: a call into it that does not return, and a
// device that takes nothing, each told apart from the program's being stopped;
// and the watch on those stops, which sees each one, even one that falls
// between two looks.
#include <gtest/gtest.h>

#include "platform/sound/call_watch.h"
#include "platform/sound/pause_watch.h"
#include "platform/sound/stall_watch.h"

namespace songs {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

constexpr auto kPatience = 250ms;

TEST(CallWatchTest, ACallSeenUnderWayAtTwoLooksThePatienceApartIsOverdue) {
  CallWatch watch;
  const TimePoint t0{};
  EXPECT_FALSE(watch.Overdue(t0, kPatience));  // no call
  watch.Run([&] {
    EXPECT_FALSE(watch.Overdue(t0 + 1s, kPatience));  // first seen
    EXPECT_FALSE(watch.Overdue(t0 + 1s + kPatience - 1ms, kPatience));
    EXPECT_TRUE(watch.Overdue(t0 + 1s + kPatience, kPatience));
  });
  EXPECT_FALSE(watch.Overdue(t0 + 2s, kPatience));
}

TEST(CallWatchTest, CallsThatFollowEachOtherAreNeverOverdue) {
  CallWatch watch;
  const TimePoint t0{};
  for (int i = 0; i < 10; ++i) {
    // Each call ends, the next begins: a look sees a new one each time.
    const bool overdue = watch.Run([&] { return watch.Overdue(t0 + i * kPatience, kPatience); });
    EXPECT_FALSE(overdue) << "call " << i;
  }
  EXPECT_EQ(watch.Run([] { return 7; }), 7);
}

TEST(StallWatchTest, ADeviceThatStandsStillIsCountedInLooksOfBoundedLength) {
  StallWatch watch;
  TimePoint t{};
  watch.Look(0, false, t);
  EXPECT_EQ(watch.stalled_for(), 0us);
  for (int i = 0; i < 10; ++i) watch.Look(0, false, t += 5ms);
  EXPECT_EQ(watch.stalled_for(), 50ms);
  // A second between two looks is the program stopped: it counts as the longest look.
  watch.Look(0, false, t += 1s);
  EXPECT_EQ(watch.stalled_for(), 50ms + StallWatch::kLongestLook);
  EXPECT_EQ(watch.Look(1, false, t += 5ms), 50ms + StallWatch::kLongestLook);  // it moved
  EXPECT_EQ(watch.stalled_for(), 0us);
  watch.Look(1, false, t += 5ms);
  EXPECT_EQ(watch.Look(1, true, t += 5ms), 0us);  // gone on after a stop
  EXPECT_EQ(watch.stalled_for(), 0us);
}

TEST(PauseWatchTest, EachGoingOnIsSeenOnceEvenAfterAStopBetweenTwoLooks) {
  using State = PauseWatch::State;
  PauseWatch watch;
  EXPECT_EQ(watch.Look(), State::kPlaying);
  // A stop the render thread looks at while it lasts.
  watch.Mute();
  EXPECT_EQ(watch.Look(), State::kMuted);
  EXPECT_EQ(watch.Look(), State::kMuted);
  watch.Resume();
  EXPECT_EQ(watch.Look(), State::kGoingOn);
  EXPECT_EQ(watch.Look(), State::kPlaying);
  // Ctrl-Z and fg while the render thread slept: it never saw the mute, and the device
  // ran dry all the same.
  watch.Mute();
  watch.Resume();
  EXPECT_EQ(watch.Look(), State::kGoingOn);
  EXPECT_EQ(watch.Look(), State::kPlaying);
  // Two stops between two looks are one going on.
  for (int i = 0; i < 2; ++i) {
    watch.Mute();
    watch.Resume();
  }
  EXPECT_EQ(watch.Look(), State::kGoingOn);
  EXPECT_EQ(watch.Look(), State::kPlaying);
}

}  // namespace
}  // namespace songs
