// The emulated speaker's wave against the timer's own definition: edges at
// whole timer cycles, a new divisor at the next edge, band-limited steps.
#include "platform/sound/square_wave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "platform/sound/speaker.h"
#include "tests/support/wave_analysis.h"

namespace songs {
namespace {

using testing::FromPcm;
using testing::MeasuredFrequency;
using testing::NonHarmonicMarginDb;
using testing::SpectrumDb;
using testing::ZeroCrossings;

constexpr std::uint32_t kRate = 48000;
constexpr float kLevel = 0.25f;

double CyclesToSamples(double cycles) { return cycles * kRate / kTimerHz; }

std::vector<double> Render(SquareWave& wave, std::size_t count) {
  std::vector<float> out(count);
  wave.Render(out.data(), count);
  return std::vector<double>(out.begin(), out.end());
}

// The edges of the timer's mode-3 square wave from sample |start|, as the chip makes
// them: the output high first, an odd divisor's high half one cycle longer, and a
// divisor written at |change| taking over at the first edge after it.
std::vector<double> TimerEdges(double start, std::uint32_t first, double change, std::uint32_t second,
                               double until) {
  std::vector<double> edges;
  double t = start;
  bool high = true;
  std::uint32_t divisor = first;
  while (true) {
    t += CyclesToSamples(high ? (divisor + 1) / 2 : divisor / 2);
    if (t >= until) return edges;
    edges.push_back(t);
    high = !high;
    if (t > change) divisor = second;
  }
}

TEST(SquareWaveTest, PeriodIsTheDivisorInTimerCycles) {
  struct Case {
    std::uint16_t frequency;
    std::uint32_t divisor;
  };
  for (const Case c : {Case{19, 62799}, Case{100, 11931}, Case{440, 2711}, Case{1000, 1193}, Case{4000, 298},
                       Case{9000, 132}}) {
    SCOPED_TRACE(c.frequency);
    ASSERT_EQ(ToneDivisor(c.frequency), c.divisor);
    SquareWave wave(kRate, kLevel);
    const std::int64_t start = 100;
    wave.Sound(start, c.divisor);
    const auto samples = Render(wave, kRate / 2);
    // Rising edges come one whole period apart, the first one period after the start.
    const auto up = ZeroCrossings(samples, start, samples.size() - 40);
    ASSERT_GE(up.size(), 4u);
    for (std::size_t k = 0; k < up.size(); ++k)
      ASSERT_NEAR(up[k], start + CyclesToSamples(static_cast<double>(c.divisor) * (k + 1)), 0.05) << k;
    EXPECT_NEAR(MeasuredFrequency(samples, kRate, start, samples.size() - 40), double(kTimerHz) / c.divisor,
                1e-4 * kTimerHz / c.divisor);
  }
}

TEST(SquareWaveTest, NewDivisorTakesOverAtTheNextEdge) {
  struct Case {
    std::uint32_t first, second;
    std::int64_t change;  // samples after the start
  };
  // Odd and even divisors, up and down, a change just after an edge and just before one.
  for (const Case c : {Case{1193, 596, 1000}, Case{596, 1193, 1000}, Case{2711, 2711, 300},
                       Case{2711, 1355, 55}, Case{2711, 5423, 54}}) {
    SCOPED_TRACE(std::to_string(c.first) + " to " + std::to_string(c.second) + " at +" +
                 std::to_string(c.change));
    SquareWave wave(kRate, kLevel);
    const std::int64_t start = 200;
    wave.Sound(start, c.first);
    wave.Sound(start + c.change, c.second);
    const auto samples = Render(wave, 6000);
    const auto crossings = ZeroCrossings(samples, start, samples.size() - 40, /*rising=*/false);
    const auto edges = TimerEdges(start, c.first, start + c.change, c.second, samples.size() - 40);
    ASSERT_EQ(crossings.size(), edges.size());
    for (std::size_t k = 0; k < edges.size(); ++k) ASSERT_NEAR(crossings[k], edges[k], 0.05) << k;
  }
}

TEST(SquareWaveTest, StopSilencesAndTheNextToneStartsAfresh) {
  SquareWave wave(kRate, kLevel);
  // 100 Hz: the stop falls in the first high half, 240 samples long.
  const std::int64_t start = 100, stop = 200, again = 3000;
  wave.Sound(start, 11931);
  wave.Silence(stop);
  wave.Sound(again, 11931);
  const auto samples = Render(wave, 5000);
  const int half = SquareWave::kEdgeHalfWidth;
  for (std::int64_t i = 0; i < start - half; ++i) ASSERT_EQ(samples[i], 0.0) << i;
  for (std::int64_t i = stop + half; i < again - half; ++i) ASSERT_EQ(samples[i], 0.0) << i;
  // Each step is centred on its sample: half way up there, half way down.
  EXPECT_NEAR(samples[start], kLevel / 2, 0.001);
  EXPECT_NEAR(samples[stop], kLevel / 2, 0.001);
  EXPECT_NEAR(samples[stop - half - 1], kLevel, 0.001);
  // High first again: the first edge, downwards, a high half after the new start.
  const auto crossings = ZeroCrossings(samples, again, samples.size(), false);
  ASSERT_FALSE(crossings.empty());
  EXPECT_NEAR(crossings[0], again + CyclesToSamples(5966), 0.05);
}

TEST(SquareWaveTest, SamplesDoNotDependOnHowTheyAreAskedFor) {
  const auto play = [](SquareWave& wave) {
    wave.Sound(50, 298);
    wave.Sound(700, 18);
    wave.Sound(1400, 62799);
    wave.Silence(9000);
    wave.Sound(9001, 2711);
  };
  SquareWave whole(kRate, kLevel), pieces(kRate, kLevel);
  play(whole);
  play(pieces);
  const auto expected = Render(whole, 12000);
  std::vector<double> got;
  std::mt19937 random(7);
  while (got.size() < expected.size()) {
    const std::size_t n = std::min<std::size_t>(random() % 97 + 1, expected.size() - got.size());
    const auto part = Render(pieces, n);
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_EQ(got, expected);
}

TEST(SquareWaveTest, LateChangeTakesEffectAtTheFirstSampleStillOpen) {
  SquareWave wave(kRate, kLevel);
  Render(wave, 1000);
  const std::int64_t open = wave.earliest_change();
  EXPECT_GT(open, 1000);
  wave.Sound(500, 1193);
  const auto samples = Render(wave, 2000);  // samples 1000 on
  const std::size_t start = static_cast<std::size_t>(open - 1000);
  EXPECT_NEAR(samples[start], kLevel / 2, 0.001);
  const auto up = ZeroCrossings(samples, start, samples.size());
  ASSERT_FALSE(up.empty());
  EXPECT_NEAR(up[0], start + CyclesToSamples(1193), 0.05);
}

TEST(SquareWaveTest, FourKilohertzCarriesNoAliases) {
  SquareWave wave(kRate, kLevel);
  wave.Sound(40, ToneDivisor(4000));
  const auto samples = Render(wave, 70000);
  const double f0 = double(kTimerHz) / ToneDivisor(4000);
  const auto spectrum = SpectrumDb(samples, 1000, 65536);
  EXPECT_GT(NonHarmonicMarginDb(spectrum, kRate, f0, 16000), 80);
  // The measure does catch aliasing: the same tone drawn sharp, sample by sample.
  std::vector<double> sharp(samples.size());
  for (std::size_t i = 0; i < sharp.size(); ++i)
    sharp[i] = std::fmod(i * f0 / kRate, 1.0) < 0.5 ? kLevel : -kLevel;
  EXPECT_LT(NonHarmonicMarginDb(SpectrumDb(sharp, 1000, 65536), kRate, f0, 16000), 50);
}

TEST(SquareWaveTest, LevelIsModerateAndNeverClips) {
  // Steady tones and the busiest changes: a change every few samples across the range.
  SquareWave wave(kRate, kLevel);
  std::mt19937 random(3);
  std::int64_t at = 40;
  for (int i = 0; i < 4000; ++i) {
    at += random() % 7 + 1;
    if (random() % 11 == 0)
      wave.Silence(at);
    else
      wave.Sound(at, ToneDivisor(static_cast<std::uint16_t>(19 + random() % 65517)));
  }
  auto samples = Render(wave, static_cast<std::size_t>(at) + 100);
  for (const std::uint32_t divisor : {18u, 62799u, 2711u, 298u}) {
    SquareWave steady(kRate, kLevel);
    steady.Sound(40, divisor);
    const auto more = Render(steady, 20000);
    samples.insert(samples.end(), more.begin(), more.end());
  }
  const double peak = *std::max_element(samples.begin(), samples.end(),
                                        [](double a, double b) { return std::abs(a) < std::abs(b); });
  EXPECT_LT(std::abs(peak), 0.5);
  EXPECT_GT(std::abs(peak), kLevel);
}

}  // namespace
}  // namespace songs
