// The speaker's sound on any run of changes: the square wave's samples are
// finite and bounded, the same however they are asked for and however late
// the changes come, and equal, away from its edges, to the timer counted in
// whole numbers; the emulated speaker gives the same samples on a device, and
// nothing at all for a song without a tone.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/sound/speaker.h"
#include "platform/sound/speaker_emulated.h"
#include "platform/sound/square_wave.h"
#include "tests/support/pcm_output_memory.h"
#include "tests/support/test_clocks.h"

namespace songs::fuzz {
namespace {

using std::chrono::milliseconds;

constexpr std::uint32_t kRate = 48000;
constexpr float kLevel = EmulatedSpeaker::kLevel;
// The edges' overshoot stays well within twice the level: far from full scale.
constexpr float kBound = 2 * kLevel;

// A change of the speaker at sample |at|: a tone of |frequency| Hz, whose
// wave has |divisor| timer cycles (0: 18 Hz or less, which changes nothing),
// or silence.
struct Change {
  std::int64_t at;
  bool tone;
  std::uint16_t frequency;
  std::uint32_t divisor;
};

Change Tone(std::int64_t at, std::uint16_t frequency) {
  return {at, true, frequency, frequency >= kLowestTone ? ToneDivisor(frequency) : 0};
}

// Four bytes a change: the gap in samples (12 bits) since the one before;
// stop, tone, or a divisor of the timer's own (4 bits); the frequency or the
// divisor (16 bits).
std::vector<Change> Changes(std::string_view bytes) {
  std::vector<Change> changes;
  std::int64_t at = 20 * kRate / 1000;  // the first change 20 ms in
  // An eighth of a second at most, where the changes come thick.
  for (std::size_t i = 0; i + 4 <= bytes.size() && at < std::int64_t{kRate} / 8; i += 4) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
    at += b(0) | (b(1) & 0x0F) << 8;
    const int kind = b(1) >> 4;
    const auto value = static_cast<std::uint16_t>(b(2) | b(3) << 8);
    if (kind < 3) {
      changes.push_back({at, false, 0, 0});
    } else if (kind < 15) {
      changes.push_back(Tone(at, value));
    } else {
      // Any divisor the timer counts in mode 3, down to 2 cycles, for
      // frequencies no song file can ask for.
      const std::uint32_t divisor = std::max<std::uint32_t>(value, 2);
      const auto frequency =
          static_cast<std::uint16_t>(std::clamp<std::uint32_t>(kTimerHz / divisor, 19, 65535));
      changes.push_back({at, true, frequency, divisor});
    }
  }
  return changes;
}

// Gives |change| to |wave| as the speaker would.
void Give(SquareWave& wave, const Change& change) {
  if (!change.tone)
    wave.Silence(change.at);
  else if (change.divisor != 0)
    wave.Sound(change.at, change.divisor);
}

// The wave's sample |m| as the timer makes it, counted in whole numbers: +1,
// -1 or 0; and which samples lie near an edge, where the smoothing reaches.
struct TimerModel {
  std::vector<int> level;
  std::vector<bool> near_edge;
};

// Time counts units of 1 / (kRate * kTimerHz) s: sample m is at m * kTimerHz,
// a timer cycle lasts kRate. In mode 3 the output is high for (d + 1) / 2
// cycles and low for d / 2; the gate opening starts the count afresh, high; a
// new divisor is loaded at the end of the half under way; closing the gate
// silences at once.
TimerModel Timer(const std::vector<Change>& changes, std::size_t count) {
  TimerModel model{std::vector<int>(count, 0), std::vector<bool>(count, false)};
  std::vector<std::int64_t> edges;
  bool sounding = false, high = false;
  std::int64_t divisor = 0, next_divisor = 0, next_edge = 0;
  std::size_t c = 0;
  int level = 0;
  for (std::size_t m = 0; m < count; ++m) {
    const std::int64_t now = static_cast<std::int64_t>(m) * kTimerHz;
    while (sounding && next_edge <= now) {
      edges.push_back(next_edge);
      high = !high;
      if (next_divisor != 0) divisor = std::exchange(next_divisor, 0);
      level = high ? 1 : -1;
      next_edge += (high ? (divisor + 1) / 2 : divisor / 2) * kRate;
    }
    for (; c < changes.size() && changes[c].at <= static_cast<std::int64_t>(m); ++c) {
      const Change& change = changes[c];
      if (!change.tone) {
        if (sounding) edges.push_back(now);
        sounding = false;
        next_divisor = 0;
        level = 0;
      } else if (change.divisor == 0) {
      } else if (sounding) {
        next_divisor = change.divisor;
      } else {
        sounding = high = true;
        divisor = change.divisor;
        next_divisor = 0;
        edges.push_back(now);
        level = 1;
        next_edge = now + (divisor + 1) / 2 * kRate;
      }
    }
    model.level[m] = level;
  }
  // An edge reaches SquareWave::kEdgeHalfWidth samples either side of its time.
  const std::int64_t reach = (SquareWave::kEdgeHalfWidth + 1) * std::int64_t{kTimerHz};
  for (const std::int64_t edge : edges) {
    const std::int64_t first = std::max<std::int64_t>(0, (edge - reach) / kTimerHz);
    const std::int64_t last =
        std::min<std::int64_t>(static_cast<std::int64_t>(count) - 1, (edge + reach) / kTimerHz + 1);
    for (std::int64_t m = first; m <= last; ++m) model.near_edge[static_cast<std::size_t>(m)] = true;
  }
  return model;
}

std::vector<float> RenderAtOnce(const std::vector<Change>& changes, std::size_t count) {
  SquareWave wave(kRate, kLevel);
  for (const Change& change : changes) Give(wave, change);
  std::vector<float> samples(count);
  wave.Render(samples.data(), count);
  return samples;
}

// Rendered in pieces of sizes chosen from the input; with |late|, each change
// is given at the last moment it can still land on its sample.
std::vector<float> RenderInPieces(const std::vector<Change>& changes, std::size_t count, bool late,
                                  Choices& choices) {
  SquareWave wave(kRate, kLevel);
  if (!late)
    for (const Change& change : changes) Give(wave, change);
  std::vector<float> samples(count);
  std::size_t done = 0, next = 0;
  while (done < count) {
    std::size_t piece = std::min<std::size_t>(count - done, choices.Between(1, 700));
    if (late && next < changes.size()) {
      const std::int64_t open = changes[next].at - wave.earliest_change();
      if (open <= 0) {
        FUZZ_CHECK(open == 0, "a change given as late as it can be is not too late");
        Give(wave, changes[next++]);
        continue;
      }
      piece = std::min<std::size_t>(piece, static_cast<std::size_t>(open));
    }
    wave.Render(samples.data() + done, piece);
    done += piece;
  }
  return samples;
}

// Given in an order and at moments chosen from the input, some too late:
// each takes effect at the first sample still open, and never before the
// change given before it. |*effective| is where each took effect.
std::vector<float> RenderLate(const std::vector<Change>& changes, std::size_t count, Choices& choices,
                              std::vector<Change>* effective) {
  std::vector<Change> order = changes;
  for (std::size_t k = 1; k < order.size(); ++k)
    if (choices.OneIn(4)) std::swap(order[k - 1], order[k]);
  SquareWave wave(kRate, kLevel);
  std::vector<float> samples(count);
  std::size_t done = 0;
  std::int64_t last = 0;
  for (const Change& change : order) {
    const std::size_t piece = std::min<std::size_t>(count - done, choices.Between(0, 300));
    wave.Render(samples.data() + done, piece);
    done += piece;
    if (change.tone && change.divisor == 0) continue;  // no change at all
    Change now = change;
    now.at = last = std::max({change.at, wave.earliest_change(), last});
    effective->push_back(now);
    Give(wave, change);
  }
  wave.Render(samples.data() + done, count - done);
  return samples;
}

std::int16_t ToPcm(float value) { return static_cast<std::int16_t>(std::lrint(value * 32767.0f)); }

// How the speaker is played.
struct Playing {
  bool each_at_its_time = false;       ///< each change given at its own time, as the player does
  std::size_t mute_before = SIZE_MAX;  ///< Mute and Resume before this change
  std::size_t fail_before = SIZE_MAX;  ///< the device fails for good before this change
};

// The emulated speaker on a device in memory, timed by a clock moved by hand:
// the changes given all before the sound starts, or each at its own time as
// the player gives them. Gives the samples the device took.
std::vector<std::int16_t> Play(const std::vector<Change>& changes, SongTime end, const Playing& how) {
  const SongTime start = milliseconds(1000);
  testing::ManualClock clock(start);
  auto tape = std::make_shared<MemoryPcmOutput::Tape>();
  int losses = 0;
  std::string why_not;
  auto speaker = EmulatedSpeaker::Start(
      clock, "tape", [&](std::string*) { return std::make_unique<MemoryPcmOutput>(tape, kRate); },
      [&](const std::string& why) {
        ++losses;
        FUZZ_CHECK(!why.empty(), "a loss says why");
      },
      &why_not);
  FUZZ_CHECK(speaker != nullptr, "the speaker starts on a device in memory");
  for (std::size_t k = 0; k < changes.size(); ++k) {
    const Change& change = changes[k];
    const SongTime at = start + milliseconds(change.at * 1000 / kRate);
    if (how.each_at_its_time) clock.Set(at);
    if (k == how.fail_before) tape->set_fault(MemoryPcmOutput::Fault::kFailed);
    if (k == how.mute_before) {
      speaker->Mute();
      std::this_thread::sleep_for(milliseconds(2));  // the render thread sees it
      speaker->Resume();
    }
    if (change.tone)
      speaker->ToneStart(change.frequency, at);
    else
      speaker->ToneStop(at);
  }
  clock.Set(start + end);
  speaker->Drain();
  FUZZ_CHECK(speaker->stats().late_changes == 0, "no change comes too late");
  // A device that fails while a tone is still to sound is given up: the
  // tone must be heard. Told once at most, and never when nothing failed.
  bool sounds_after = false;
  for (std::size_t k = how.fail_before; k < changes.size(); ++k) sounds_after |= changes[k].divisor != 0;
  FUZZ_CHECK(losses <= (how.fail_before < changes.size() ? 1 : 0), "a loss is told once, and only of a loss");
  FUZZ_CHECK(losses == 1 || !sounds_after, "a device that fails before a tone is given up");
  speaker.reset();
  return tape->samples();
}

// A device that will not open: no speaker, and a reason.
void CheckDeviceThatWillNotOpen() {
  testing::ManualClock clock(milliseconds(1000));
  std::string why_not;
  auto speaker = EmulatedSpeaker::Start(
      clock, "tape",
      [](std::string* why) {
        *why = "no such device";
        return nullptr;
      },
      [](const std::string&) { FUZZ_CHECK(false, "a device that never opened is never lost"); }, &why_not);
  FUZZ_CHECK(speaker == nullptr && !why_not.empty(), "a device that will not open gives no speaker, and why");
}

}  // namespace
}  // namespace songs::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace songs;
  using namespace songs::fuzz;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Choices choices(bytes);
  const std::vector<Change> changes = Changes(bytes);
  const std::size_t count =
      static_cast<std::size_t>((changes.empty() ? 0 : changes.back().at) + choices.Between(1, 1500));

  const std::vector<float> whole = RenderAtOnce(changes, count);
  // The edges just past the last sample reach back into it.
  const TimerModel timer = Timer(changes, count + SquareWave::kEdgeHalfWidth + 2);
  for (std::size_t m = 0; m < count; ++m) {
    FUZZ_CHECK(std::isfinite(whole[m]) && std::abs(whole[m]) <= kBound, "samples finite and bounded");
    if (!timer.near_edge[m])
      FUZZ_CHECK(whole[m] == static_cast<float>(timer.level[m]) * kLevel,
                 "away from an edge, the timer's level");
  }
  FUZZ_CHECK(RenderInPieces(changes, count, false, choices) == whole, "the same samples rendered in pieces");
  FUZZ_CHECK(RenderInPieces(changes, count, true, choices) == whole,
             "the same samples with the changes given late");
  std::vector<Change> effective;
  const std::vector<float> late = RenderLate(changes, count, choices, &effective);
  FUZZ_CHECK(late == RenderAtOnce(effective, count),
             "a change too late takes effect at the first sample open");

  // The speaker, on whole milliseconds: the same samples, as 16-bit PCM that
  // never reaches full scale. Its render thread takes some milliseconds of
  // real time a song, so the wave alone is checked on most inputs.
  if (!choices.OneIn(4)) return 0;
  std::vector<Change> timed = changes;
  for (Change& change : timed)
    change =
        change.tone ? Tone(change.at / 48 * 48, change.frequency) : Change{change.at / 48 * 48, false, 0, 0};
  // Heard well past the last change's edge and the speaker's drain margin.
  const std::size_t heard = timed.empty() ? 0 : static_cast<std::size_t>(timed.back().at) + 2400;
  const SongTime end =
      milliseconds(static_cast<std::int64_t>(heard) / 48 + 1) + EmulatedSpeaker::kRenderDelay;
  std::vector<std::int16_t> want;
  for (const float value : RenderAtOnce(timed, heard)) want.push_back(ToPcm(value));
  Playing how;
  how.each_at_its_time = choices.OneIn(2);
  if (!timed.empty() && choices.OneIn(3)) how.mute_before = choices.Between(0, timed.size() - 1);
  if (!timed.empty() && choices.OneIn(4)) how.fail_before = choices.Between(0, timed.size() - 1);
  const std::vector<std::int16_t> got = Play(timed, end, how);
  // Drain waits until the last change has been heard with its edge and 20 ms
  // more; a tone of 18 Hz or less is no change, nor a stop before any tone.
  std::size_t drained = 0;
  bool sounded = false;
  for (const Change& change : timed) {
    sounded = sounded || (change.tone && change.frequency >= kLowestTone);
    if (sounded && (!change.tone || change.frequency >= kLowestTone))
      drained = static_cast<std::size_t>(change.at) + SquareWave::kEdgeHalfWidth + 1 + 960;
  }
  if (how.fail_before == SIZE_MAX)
    FUZZ_CHECK(got.size() >= std::min(drained, heard), "the speaker plays the last change out");
  const std::size_t compared = std::min(got.size(), heard);
  FUZZ_CHECK(std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(compared), got.begin()),
             "the speaker's samples are the wave's");
  for (const std::int16_t sample : got) FUZZ_CHECK(sample > -32767 && sample < 32767, "never clipped");

  // A song with no tone: 18 Hz and below, and stops.
  for (Change& change : timed)
    if (change.tone) change = Tone(change.at, change.frequency % kLowestTone);
  const std::vector<std::int16_t> quiet = Play(timed, end, Playing{true});
  FUZZ_CHECK(std::all_of(quiet.begin(), quiet.end(), [](std::int16_t s) { return s == 0; }),
             "a song with no tone is silent");
  if (choices.OneIn(8)) CheckDeviceThatWillNotOpen();
  return 0;
}
