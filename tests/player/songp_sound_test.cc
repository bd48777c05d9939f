// What songp plays, captured on the real path: songp at a terminal, ALSA's
// "default" device made the file plugin by a test configuration, and the
// capture measured: pitch, times, gaps, silence, sameness, aliases.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sound/speaker.h"
#include "platform/sound/square_wave.h"
#include "tests/support/alsa_capture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/pty_process.h"
#include "tests/support/song_bytes.h"
#include "tests/support/wave_analysis.h"

namespace songs {
namespace {

using namespace std::chrono_literals;
using testing::AlsaCapture;
using testing::PtyProcess;
using testing::Record;
using testing::TempDir;

constexpr double kRate = AlsaCapture::kRate;
constexpr double kPerMs = kRate / 1000;
// Where the wave's steps pass half their height: the start and end of a tone.
constexpr double kLoud = 0.12;
// How far off the issue lets a tone's start and end be.
constexpr double kTimeToleranceMs = 3;

double Pitch(std::uint16_t frequency) { return double(kTimerHz) / ToneDivisor(frequency); }

class SongpSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::PcSpeakerWouldBeChosen()) GTEST_SKIP() << "this machine's PC speaker comes first";
  }

  // Starts songp on |records| at a terminal, its sound going to |capture|.
  std::unique_ptr<PtyProcess> Start(const std::vector<Record>& records, const AlsaCapture& capture) {
    const std::string song = dir_ / "song.snd";
    testing::WriteFileBytes(song, testing::Song(records));
    return std::make_unique<PtyProcess>(std::vector<std::string>{SONGP_PATH, song},
                                        testing::PtyOptions{.extra_env = {capture.environment()}});
  }

  // Plays |records| to their end; the capture as numbers of full scale.
  std::vector<double> Play(const std::vector<Record>& records, const AlsaCapture& capture) {
    const auto songp = Start(records, capture);
    EXPECT_EQ(songp->Wait(), 0);
    EXPECT_EQ(songp->standard_error(), "");
    EXPECT_EQ(songp->console().find("ALSA"), std::string::npos) << songp->console();
    return testing::FromPcm(capture.samples());
  }

  TempDir dir_;
};

TEST_F(SongpSoundTest, EachToneAtItsPitchFromItsTimeWithNoGap) {
  // Waits and tones of 18 Hz and less carry the tone before them on.
  const std::vector<Record> song = {{440, 200}, {1000, 150}, {0, 100}, {18, 100},
                                    {19, 250},  {4000, 100}, {2, 80},  {440, 60}};
  AlsaCapture capture;
  const auto wave = Play(song, capture);
  const std::size_t start = testing::FirstLoud(wave, kLoud);
  ASSERT_LT(start, wave.size()) << "nothing was played";
  const auto at = [&](double ms) { return start + static_cast<std::size_t>(std::lround(ms * kPerMs)); };

  // Each sounding stretch: the tone it sounds, from the record that starts it to the
  // next one that changes it. The new divisor takes over at the next edge of the old
  // wave, so a stretch is measured from half the old period after its start on.
  struct Stretch {
    std::uint16_t frequency;
    double from_ms, to_ms;
    double settle_ms;
  };
  const std::vector<Stretch> stretches = {{440, 0, 200, 3},
                                          {1000, 200, 550, 1000 / 440.0 / 2 + 3},
                                          {19, 550, 800, 3},
                                          {4000, 800, 980, 1000 / 19.0 / 2 + 3},
                                          {440, 980, 1040, 3}};
  for (const Stretch& s : stretches) {
    SCOPED_TRACE(std::to_string(s.frequency) + " Hz from " + std::to_string(s.from_ms) + " ms");
    const double measured =
        testing::MeasuredFrequency(wave, kRate, at(s.from_ms + s.settle_ms), at(s.to_ms - 2));
    EXPECT_NEAR(measured, Pitch(s.frequency), 0.002 * Pitch(s.frequency));
    // The change itself: the first edge from which the wave keeps the new tone's
    // half period comes at the record's time, or at the old wave's next edge after it.
    if (s.from_ms > 0) {
      const auto edges = testing::ZeroCrossings(wave, at(s.from_ms - 30), at(s.to_ms), /*rising=*/false);
      const double half = kRate / Pitch(s.frequency) / 2;
      std::size_t k = 0;
      while (k + 2 < edges.size() && !(std::abs(edges[k + 1] - edges[k] - half) < 0.05 * half &&
                                       std::abs(edges[k + 2] - edges[k + 1] - half) < 0.05 * half))
        ++k;
      ASSERT_LT(k + 2, edges.size());
      const double change_ms = (edges[k] - double(start)) / kPerMs;
      EXPECT_GE(change_ms, s.from_ms - kTimeToleranceMs);
      EXPECT_LE(change_ms, s.from_ms + s.settle_ms);
    }
  }
  // No gap anywhere from the first tone to the last: never a quiet stretch longer than
  // the steepest edge's rise.
  EXPECT_LE(testing::LongestQuiet(wave, 0.05, at(0), at(1040) - 10), 3u);
  // The song's end: the last tone whole, its stop's edge played out (songp ends
  // once the device has it), and silence after it.
  const std::size_t end = testing::EndOfLoud(wave, kLoud);
  EXPECT_NEAR((double(end) - double(start)) / kPerMs, 1040, kTimeToleranceMs);
  const std::size_t edge_end = end + SquareWave::kEdgeHalfWidth;
  ASSERT_GE(wave.size(), edge_end) << "the sound was cut short";
  for (std::size_t i = edge_end + 1; i < wave.size(); ++i) ASSERT_EQ(wave[i], 0.0) << i;
}

TEST_F(SongpSoundTest, SongThatBeginsWithAWaitIsSilentTillItsFirstTone) {
  AlsaCapture capture;
  const auto wave = Play({{0, 300}, {880, 100}}, capture);
  const std::size_t start = testing::FirstLoud(wave, kLoud);
  ASSERT_LT(start, wave.size());
  EXPECT_NEAR(testing::MeasuredFrequency(wave, kRate, start + 100, start + 95 * 48), Pitch(880),
              0.002 * Pitch(880));
  EXPECT_NEAR((double(testing::EndOfLoud(wave, kLoud)) - double(start)) / kPerMs, 100, kTimeToleranceMs);
  // 300 ms of silence before it: the capture starts when the song does, give or take
  // the time songp takes to open the device.
  EXPECT_GT(double(start) / kPerMs, 250);
  EXPECT_LT(double(start) / kPerMs, 300 + 200);
}

TEST_F(SongpSoundTest, TwoRunsGiveTheSameSamplesFromTheFirstTone) {
  const std::vector<Record> song = {{0, 50},    {523, 120},  {659, 90}, {0, 40},
                                    {784, 130}, {12000, 70}, {262, 100}};
  std::vector<double> runs[2];
  for (auto& run : runs) {
    AlsaCapture capture;
    const auto wave = Play(song, capture);
    const std::size_t first = testing::FirstLoud(wave, 1e-9);
    ASSERT_LT(first, wave.size());
    run.assign(wave.begin() + static_cast<std::ptrdiff_t>(first), wave.end());
  }
  const std::size_t length = std::min(runs[0].size(), runs[1].size());
  ASSERT_GT(length, static_cast<std::size_t>(550 * kPerMs));
  runs[0].resize(length);
  runs[1].resize(length);
  EXPECT_TRUE(runs[0] == runs[1]);
}

// An Esc typed while a record plays is timed from when it was typed, so it is
// settled by the record's end and the tone ends with its record.
TEST_F(SongpSoundTest, EscEndsTheSoundWithTheRecordPlaying) {
  AlsaCapture capture;
  const auto songp = Start({{440, 300}, {880, 300}, {440, 300}, {880, 300}, {440, 300}}, capture);
  ASSERT_TRUE(songp->WaitFor(" Playing file .."));                   // record 1 is over: record 2 plays
  std::this_thread::sleep_until(songp->chunks().back().at + 100ms);  // into record 2, well before its end
  songp->Type("\x1b");
  EXPECT_EQ(songp->Wait(), 0);
  EXPECT_NE(songp->console().find(" Playing file ..."), std::string::npos);
  const auto wave = testing::FromPcm(capture.samples());
  const std::size_t start = testing::FirstLoud(wave, kLoud);
  ASSERT_LT(start, wave.size());
  // Record 2 whole, and nothing after it.
  EXPECT_NEAR((double(testing::EndOfLoud(wave, kLoud)) - double(start)) / kPerMs, 600, kTimeToleranceMs);
  EXPECT_NEAR(testing::MeasuredFrequency(wave, kRate, start + 305 * 48, start + 595 * 48), Pitch(880),
              0.002 * Pitch(880));
}

TEST_F(SongpSoundTest, FourKilohertzCarriesNoAliases) {
  AlsaCapture capture;
  const auto wave = Play({{4000, 1600}}, capture);
  const std::size_t start = testing::FirstLoud(wave, kLoud);
  ASSERT_LT(start + 100 * 48 + 65536, wave.size());
  const auto spectrum = testing::SpectrumDb(wave, start + 100 * 48, 65536);
  // Nothing but the tone's own harmonics within 50 dB of it below 16 kHz.
  EXPECT_GT(testing::NonHarmonicMarginDb(spectrum, kRate, Pitch(4000), 16000), 50);
}

TEST_F(SongpSoundTest, SoundReachesTheDeviceWhileTheSongPlays) {
  AlsaCapture capture;
  const auto songp = Start({{440, 400}, {660, 400}}, capture);
  ASSERT_TRUE(songp->WaitFor(" Playing file .."));  // the first tone's 400 ms have passed
  // The device has most of it already: the sound is not held back to the end.
  const auto early = testing::FromPcm(capture.samples());
  const std::size_t start = testing::FirstLoud(early, kLoud);
  EXPECT_LT(start, early.size());
  if (start < early.size()) {
    EXPECT_GT(double(early.size() - start) / kPerMs, 200);
  }
  EXPECT_EQ(songp->Wait(), 0);
}

TEST_F(SongpSoundTest, WithoutSoundOutputOneLineSaysWhyAndTheSongPlays) {
  AlsaCapture no_default("# no devices at all\n");
  const auto songp = Start({{440, 50}, {0, 50}}, no_default);
  EXPECT_EQ(songp->Wait(), 0);
  EXPECT_NE(songp->console().find(" Playing file ..."), std::string::npos) << songp->console();
  const std::string line = songp->standard_error();
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_EQ(line.rfind("songp: no sound output found: ", 0), 0u) << line;
  EXPECT_NE(line.find("ALSA device \"default\""), std::string::npos) << line;
  EXPECT_EQ(line.find("ALSA lib"), std::string::npos) << line;
  EXPECT_EQ(songp->console().find("ALSA"), std::string::npos) << songp->console();
}

}  // namespace
}  // namespace songs
