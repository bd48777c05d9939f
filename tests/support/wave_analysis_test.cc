// The comparison of a song's sound on a device whose clock may run off: what
// it lets pass (a change moved, a pause with nothing lost) and what it finds
// (samples skipped, silence put in, a sample lost across a pause).
#include "tests/support/wave_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/sound/speaker.h"
#include "platform/sound/square_wave.h"

namespace songs::testing {
namespace {

const std::vector<int> kTones = {440, 660, 2637, 2794};

// Four tones of 100 ms, the second change |moved| samples late, then silence.
std::vector<std::int16_t> Song(std::int64_t moved = 0) {
  SquareWave wave(48000, 0.25f);
  for (int i = 0; i < 4; ++i)
    wave.Sound(1000 + i * 4800 + (i == 2 ? moved : 0), ToneDivisor(static_cast<std::uint16_t>(kTones[i])));
  wave.Silence(1000 + 4 * 4800);
  return RenderPcm(wave, 1000 + 5 * 4800);
}

std::vector<std::int16_t> Cut(std::vector<std::int16_t> pcm, std::size_t at, std::size_t count) {
  pcm.erase(pcm.begin() + static_cast<std::ptrdiff_t>(at),
            pcm.begin() + static_cast<std::ptrdiff_t>(at + count));
  return pcm;
}

std::vector<std::int16_t> Silence(std::vector<std::int16_t> pcm, std::size_t at, std::size_t count) {
  pcm.insert(pcm.begin() + static_cast<std::ptrdiff_t>(at), count, 0);
  return pcm;
}

TEST(DifferenceInTonesTest, LetsAMovedChangeAndAWholePausePass) {
  EXPECT_EQ(DifferenceInTones(Song(), Song(), kTones, 288), "");
  EXPECT_EQ(DifferenceInTones(Song(), Song(100), kTones, 288), "");
  EXPECT_EQ(DifferenceInTones(Song(), Silence(Song(), 6000, 4800), kTones, 288, /*one_pause=*/true), "");
}

TEST(DifferenceInTonesTest, FindsWhatWasSkippedOrPutIn) {
  struct Case {
    const char* what;
    std::vector<std::int16_t> got;
    bool one_pause;
    const char* found;
  };
  const Case cases[] = {
      {"40 samples skipped", Cut(Song(), 6000, 40), false, "none of the tones'"},
      {"one sample skipped at the top", Cut(Song(), 15000, 1), false, "none of the tones'"},
      {"10 ms of silence", Silence(Song(), 6000, 480), false, "a silence of 10 ms"},
      {"a sample lost across a pause", Cut(Silence(Song(), 6000, 4800), 5999, 1), true, "none of the tones'"},
      {"two pauses", Silence(Silence(Song(), 6000, 480), 12000, 480), true, "a silence of 10 ms"},
      {"the last tone cut short", Cut(Song(), 17000, Song().size() - 17000), false, "lasts"},
      {"a change 10 ms late", Song(480), false, "lasts"},
  };
  for (const Case& c : cases)
    EXPECT_NE(DifferenceInTones(Song(), c.got, kTones, 288, c.one_pause).find(c.found), std::string::npos)
        << c.what << ": " << DifferenceInTones(Song(), c.got, kTones, 288, c.one_pause);
}

}  // namespace
}  // namespace songs::testing
