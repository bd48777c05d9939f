// The device's clock followed from what a device says of itself: where it has
// got to in the stream, in the blocks it takes, asked at moments that wander.
#include "platform/sound/device_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace songs {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 48000;
constexpr double kSamplesPerMs = kRate / 1000.0;

// A device whose crystal is |ppm| parts in a million off, telling its place in the
// stream in blocks of |block| samples, as some cards do, and asked every 2.5 to 5 ms
// as the render thread does, each answer read up to half a millisecond late.
class Device {
 public:
  Device(double ppm, std::int64_t block) : speed_(1 + ppm / 1e6), block_(block) {}

  // Asks the device where it is at |t| (stream time); gives when it is asked next.
  SongTime Tell(DeviceClock& clock, SongTime t) {
    const SongTime told = t >= stall_from_ && t < stall_to_ ? stall_from_ : t;
    const double played = speed_ * kRate * std::chrono::duration<double>(told).count();
    const std::int64_t heard = static_cast<std::int64_t>(played) / block_ * block_ - cushion_;
    clock.Observe(t + SongTime(static_cast<std::int64_t>(late_(random_))), heard);
    return t + SongTime(static_cast<std::int64_t>(tick_(random_)));
  }
  // How far the device has drifted by |t|, in samples.
  double DriftAt(SongTime t) const { return (speed_ - 1) * kRate * std::chrono::duration<double>(t).count(); }
  // Starts it afresh behind |extra| more samples of cushion.
  void Restart(std::int64_t extra) { cushion_ += extra; }
  // Stands still from |from| until |to|, as a stopped sound server does, and then says
  // it is where it would have been: what it missed was let go.
  void Stall(SongTime from, SongTime to) {
    stall_from_ = from;
    stall_to_ = to;
  }

 private:
  const double speed_;
  const std::int64_t block_;
  std::int64_t cushion_ = 800;
  SongTime stall_from_{-1}, stall_to_{-1};
  std::mt19937 random_{7};
  std::uniform_real_distribution<double> late_{0, 500000};
  std::uniform_real_distribution<double> tick_{2500000, 5000000};
};

struct DriftCase {
  double ppm;
  std::int64_t block;
};

class DeviceClockTest : public ::testing::TestWithParam<DriftCase> {};

TEST_P(DeviceClockTest, TheCorrectionFollowsTheDriftOverALongSong) {
  Device device(GetParam().ppm, GetParam().block);
  DeviceClock clock(kRate);
  double worst = 0;
  for (SongTime t = 0ms; t <= 600s; t = device.Tell(clock, t)) {
    worst = std::max(worst, std::abs(device.DriftAt(t) - static_cast<double>(clock.correction())));
  }
  EXPECT_LT(worst / kSamplesPerMs, 4.0);
}

TEST_P(DeviceClockTest, ADeviceStartedAfreshFurtherBehindIsFollowedAtOnceAndItsDriftKept) {
  Device device(GetParam().ppm, GetParam().block);
  DeviceClock clock(kRate);
  SongTime t = 0ms;
  while (t < 30s) t = device.Tell(clock, t);
  const double drift = clock.drift();
  // Behind 30 ms more cushion: it plays each sample 30 ms later than it did.
  const std::int64_t extra = 30 * static_cast<std::int64_t>(kSamplesPerMs);
  device.Restart(extra);
  clock.Relearn();
  while (t < 30s + 600ms) t = device.Tell(clock, t);
  EXPECT_NEAR(clock.drift(), drift + (device.DriftAt(t) - device.DriftAt(30s)), 0.5 * kSamplesPerMs);
  EXPECT_NEAR(static_cast<double>(clock.correction()), device.DriftAt(t) - static_cast<double>(extra),
              2 * kSamplesPerMs);
  while (t < 60s) t = device.Tell(clock, t);
  EXPECT_NEAR(static_cast<double>(clock.correction()), device.DriftAt(t) - static_cast<double>(extra),
              4 * kSamplesPerMs);
}

TEST_P(DeviceClockTest, AStalledDeviceIsNoDriftAndIsFollowedAgainWithinHalfASecondOfItsReturn) {
  for (const SongTime stall : {SongTime(100ms), SongTime(1s), SongTime(3s)}) {
    SCOPED_TRACE(std::to_string(stall.count() / 1000000) + " ms");
    Device device(GetParam().ppm, GetParam().block);
    DeviceClock clock(kRate);
    SongTime t = 0ms;
    while (t < 20s) t = device.Tell(clock, t);
    device.Stall(20s, 20s + stall);
    double worst_drift = 0;
    while (t < 20s + stall) {
      t = device.Tell(clock, t);
      worst_drift = std::max(worst_drift, std::abs(clock.drift() - device.DriftAt(t)));
    }
    while (t < 20s + stall + 500ms) t = device.Tell(clock, t);
    // The drift was never fed the stall, and the correction is the drift again.
    EXPECT_LT(worst_drift, 1.5 * kSamplesPerMs);
    EXPECT_NEAR(static_cast<double>(clock.correction()), device.DriftAt(t), 2.5 * kSamplesPerMs);
  }
}

std::string Name(const ::testing::TestParamInfo<DriftCase>& info) {
  const int ppm = static_cast<int>(info.param.ppm);
  return (ppm < 0 ? "Slow" + std::to_string(-ppm) : "Fast" + std::to_string(ppm)) + "PpmInBlocksOf" +
         std::to_string(info.param.block);
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceClockTest,
                         ::testing::Values(DriftCase{1000, 1}, DriftCase{-1000, 1}, DriftCase{1000, 2048},
                                           DriftCase{-1000, 480}, DriftCase{135, 480}, DriftCase{-50, 96}),
                         Name);

TEST(DeviceClockOnTheSongsClockTest, NeverMovesASampleWhateverBlocksItTakes) {
  for (const std::int64_t block : {1, 96, 480, 2048}) {
    Device device(0, block);
    DeviceClock clock(kRate);
    for (SongTime t = 0ms; t <= 600s; t = device.Tell(clock, t)) {
      ASSERT_EQ(clock.correction(), 0) << "blocks of " << block << ", at " << t.count() / 1000000 << " ms";
    }
  }
}

}  // namespace
}  // namespace songs
