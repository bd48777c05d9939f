/*
 * Measures sampled sound in two ways: zero crossings give pitch and the length of half waves, and
 * a windowed Fourier transform shows what lies beside the harmonics. DifferenceInTones has TonesOf
 * take each recording apart: it trims to the loud part, cuts out a pause if allowed, matches each
 * half wave to a tone and joins equal neighbours into runs. The runs are then compared one by one.
 * This comparison works at 48000 samples a second, while MeasuredFrequency and NonHarmonicMarginDb
 * are given their rate.
 */
#include "tests/support/wave_analysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <iterator>
#include <numbers>

#include "platform/sound/speaker.h"

namespace songs::testing {

std::vector<std::int16_t> RenderPcm(SquareWave& wave, std::size_t count) {
  std::vector<float> made(count);
  wave.Render(made.data(), made.size());
  std::vector<std::int16_t> pcm(made.size());
  // Scaled by 32767, not 32768, so that a full 1.0 still fits into 16 bits.
  std::transform(made.begin(), made.end(), pcm.begin(),
                 [](float v) { return static_cast<std::int16_t>(std::lrint(v * 32767)); });
  return pcm;
}

std::vector<double> FromPcm(const std::vector<std::int16_t>& pcm) {
  std::vector<double> wave(pcm.size());
  // Divided by 32768 so that the lowest sample, -32768, becomes exactly -1.0.
  std::transform(pcm.begin(), pcm.end(), wave.begin(), [](std::int16_t s) { return s / 32768.0; });
  return wave;
}

std::vector<std::int16_t> ReadPcmFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> pcm(bytes.size() / 2);
  // Low byte first, whatever the machine's own order. The unsigned casts keep a low byte of 0x80
  // or more from spreading its sign over the high one. An odd last byte is dropped.
  for (std::size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                       static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
  return pcm;
}

std::vector<double> ZeroCrossings(const std::vector<double>& wave, std::size_t begin, std::size_t end,
                                  bool rising, double min_swing) {
  std::vector<double> at;
  end = std::min(end, wave.size());
  for (std::size_t i = begin + 1; i < end; ++i) {
    const double a = wave[i - 1], b = wave[i];
    if (std::abs(a - b) < min_swing) continue;
    // Zero counts as positive, so a wave that lands on zero and goes on up crosses once, not
    // twice.
    const bool up = a < 0 && b >= 0;
    const bool down = a >= 0 && b < 0;
    // The crossing is placed on a straight line between the two samples: from -0.1 to 0.3 it lies
    // 0.25 of a sample after the first.
    if (up || (!rising && down)) at.push_back(static_cast<double>(i - 1) + a / (a - b));
  }
  return at;
}

double MeasuredFrequency(const std::vector<double>& wave, double rate, std::size_t begin, std::size_t end) {
  const auto up = ZeroCrossings(wave, begin, end);
  if (up.size() < 2) return 0;
  // The crossings enclose one period fewer than their number: 11 of them over 1000 samples at a
  // rate of 48000 give 480 Hz.
  return rate * static_cast<double>(up.size() - 1) / (up.back() - up.front());
}

std::size_t FirstLoud(const std::vector<double>& wave, double threshold, std::size_t from) {
  for (std::size_t i = from; i < wave.size(); ++i)
    if (std::abs(wave[i]) >= threshold) return i;
  return wave.size();
}

std::size_t EndOfLoud(const std::vector<double>& wave, double threshold) {
  // Here i is one past the sample looked at, so that the unsigned index can end at 0.
  for (std::size_t i = wave.size(); i > 0; --i)
    if (std::abs(wave[i - 1]) >= threshold) return i;
  return 0;
}

std::size_t LongestQuiet(const std::vector<double>& wave, double threshold, std::size_t begin,
                         std::size_t end) {
  std::size_t longest = 0, run = 0;
  for (std::size_t i = begin; i < std::min(end, wave.size()); ++i) {
    run = std::abs(wave[i]) < threshold ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

namespace {

// Transforms in place; the length must be a power of two, as both the reordering and the doubling
// of blocks rely on it.
void Fft(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  // Moves each value to the index with its bits reversed, j counting upwards from the top bit: of
  // 8 values, 1 changes places with 4 and 3 with 6. Swapping only where i < j keeps a pair from
  // being swapped back.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // Joins neighbouring transforms of half the length into one of len, until one covers everything.
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2 * std::numbers::pi / static_cast<double>(len);
    const std::complex<double> root(std::cos(angle), std::sin(angle));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> w(1);
      for (std::size_t j = 0; j < len / 2; ++j) {
        // Both values are read before either place is overwritten.
        const auto u = a[i + j], v = a[i + j + len / 2] * w;
        a[i + j] = u + v;
        a[i + j + len / 2] = u - v;
        w *= root;
      }
    }
  }
}

}  // namespace

std::vector<double> SpectrumDb(const std::vector<double>& wave, std::size_t begin, std::size_t count) {
  std::vector<std::complex<double>> a(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double x = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(count);
    // The weights fall to almost nothing at the start and reach 1 in the middle. Without this a
    // tone that does not fit the stretch in whole periods would leak over distant bins.
    const double window =
        0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    // Samples past the end of the wave count as silence.
    a[i] = begin + i < wave.size() ? wave[begin + i] * window : 0.0;
  }
  Fft(a);
  std::vector<double> db(count / 2);
  // The small addend holds an empty bin at -300 dB instead of minus infinity. The second half of
  // the bins mirrors the first for real input and is left out. Levels are not scaled by count, so
  // they are to be compared within one spectrum.
  for (std::size_t k = 0; k < db.size(); ++k) db[k] = 10 * std::log10(std::norm(a[k]) + 1e-30);
  return db;
}

double NonHarmonicMarginDb(const std::vector<double>& spectrum_db, double rate, double fundamental,
                           double limit_hz) {
  // The spectrum keeps half of the transform's bins, hence the 2: with 32768 bins at 48000 Hz they
  // lie about 0.73 Hz apart.
  const double bin_hz = rate / (2.0 * static_cast<double>(spectrum_db.size()));
  // The window's main lobe is 4 bins wide on each side; leave a few more.
  const double guard_hz = 10 * bin_hz;
  const auto bin = [&](double hz) { return static_cast<std::size_t>(std::lround(hz / bin_hz)); };
  double peak = -1e9;
  // The fundamental must lie further than the guard from both ends of the spectrum, for these bins
  // to exist.
  for (std::size_t k = bin(fundamental - guard_hz); k <= bin(fundamental + guard_hz); ++k)
    peak = std::max(peak, spectrum_db[k]);
  double worst = -1e9;
  for (std::size_t k = bin(guard_hz); k < std::min(bin(limit_hz), spectrum_db.size()); ++k) {
    const double hz = static_cast<double>(k) * bin_hz;
    const double harmonic = std::round(hz / fundamental) * fundamental;
    // The nearest multiple decides: for 440 Hz and bins 0.73 Hz apart, 1325 Hz is passed over as
    // part of 1320, while 1500 Hz is judged. Below half the fundamental the multiple is 0 and
    // nothing is passed over.
    if (harmonic > 0 && std::abs(hz - harmonic) <= guard_hz) continue;
    worst = std::max(worst, spectrum_db[k]);
  }
  return peak - worst;
}

namespace {

// At 48 kHz a millisecond is 48 samples; the remainder is dropped.
std::string Ms(std::size_t samples) { return std::to_string(samples / 48) + " ms"; }

// A stretch of one tone: how many samples its whole half waves last.
struct ToneRun {
  int frequency;
  double length;
  double from;  // where it starts, in samples from the first loud one
};

// The half lengths of the timer's wave for |frequency|: mode 3 gives an odd divisor's
// high half one cycle more.
std::vector<double> Halves(int frequency) {
  // A divisor of 5 gives halves of 3 and 2 timer cycles, one of 6 gives 3 and 3; the factor below
  // turns cycles into samples.
  const int divisor = static_cast<int>(kTimerHz / static_cast<std::uint32_t>(frequency));
  return {static_cast<double>((divisor + 1) / 2) * 48000 / kTimerHz,
          static_cast<double>(divisor / 2) * 48000 / kTimerHz};
}

// Takes |pcm| apart into runs of |frequencies|' half waves; empty, with |*fault| saying
// what, where a half wave is none of theirs or there is silence (but one stretch, with
// |one_pause|, that leaves the half wave it cuts whole).
std::vector<ToneRun> TonesOf(std::vector<std::int16_t> pcm, const std::vector<int>& frequencies,
                             bool one_pause, std::string* fault) {
  constexpr double kLoud = 0.12;
  constexpr std::size_t kLongestEdge = 16;  // quiet samples in a row at an edge, at most
  std::vector<double> wave = FromPcm(pcm);
  std::size_t begin = FirstLoud(wave, kLoud), end = EndOfLoud(wave, kLoud);
  if (begin >= end) {
    *fault = "no sound at all";
    return {};
  }
  const auto in = [&](double sample) { return Ms(static_cast<std::size_t>(sample) - begin) + " in"; };
  // Where the sound is quiet longest, and for how long.
  const auto quietest = [&](std::size_t* from) {
    std::size_t longest = 0;
    for (std::size_t i = begin, run = 0; i < end; ++i) {
      run = std::abs(wave[i]) < kLoud ? run + 1 : 0;
      // Only a longer run replaces the one found, so the first of equal silences wins. A run of 5
      // that has reached sample 20 starts at 16.
      if (run > longest) {
        longest = run;
        *from = i + 1 - run;
      }
    }
    return longest;
  };
  std::size_t from = 0;
  std::size_t quiet = quietest(&from);
  if (quiet > kLongestEdge && one_pause) {
    // Stopped and gone on: the silence the device played meanwhile is left out, and
    // the sound on either side of it must join up as if it had not stopped.
    std::size_t zeros_from = from, zeros_to = from;
    while (zeros_from < from + quiet && pcm[zeros_from] != 0) ++zeros_from;
    // Only exact zeros are cut. Quiet samples before and after them belong to the edge of a half
    // wave and must stay for it to come out whole.
    zeros_to = zeros_from;
    while (zeros_to < from + quiet && pcm[zeros_to] == 0) ++zeros_to;
    pcm.erase(pcm.begin() + static_cast<std::ptrdiff_t>(zeros_from),
              pcm.begin() + static_cast<std::ptrdiff_t>(zeros_to));
    wave = FromPcm(pcm);
    // The cut lies after begin, so only end moves; later positions in messages leave out the
    // pause.
    end -= zeros_to - zeros_from;
    // Measured again, so that a second pause is still found as a silence.
    quiet = quietest(&from);
  }
  if (quiet > kLongestEdge) {
    *fault = "a silence of " + Ms(quiet) + ", " + in(static_cast<double>(from));
    return {};
  }
  // Crossings both ways make each gap one half wave. What lies before the first and after the last
  // is not measured.
  const std::vector<double> crossings = ZeroCrossings(wave, begin, end, /*rising=*/false);
  std::vector<ToneRun> runs;
  for (std::size_t k = 1; k < crossings.size(); ++k) {
    const double length = crossings[k] - crossings[k - 1];
    // The tone whose half is nearest, if it is near: a skip of a sample or more is not.
    int tone = 0;
    // Starting at the limit, a half must be less than a quarter sample off to match. At 440 Hz a
    // half is about 54.5 samples, so one that lost a sample, at 53.5, does not match it.
    double nearest = 0.25;
    for (const int f : frequencies)
      for (const double half : Halves(f))
        if (std::abs(length - half) < nearest) {
          nearest = std::abs(length - half);
          tone = f;
        }
    if (tone == 0) {
      *fault = "a half wave of " + std::to_string(length) + " samples, none of the tones', " +
               in(crossings[k - 1]);
      return {};
    }
    // Equal neighbours share a run, so a note repeated without a gap counts as one tone.
    if (runs.empty() || runs.back().frequency != tone)
      runs.push_back({tone, 0, crossings[k - 1] - static_cast<double>(begin)});
    runs.back().length += length;
  }
  return runs;
}

}  // namespace

std::string DifferenceInTones(const std::vector<std::int16_t>& want, const std::vector<std::int16_t>& got,
                              const std::vector<int>& frequencies, std::size_t slack, bool one_pause) {
  std::string fault;
  const std::vector<ToneRun> wanted = TonesOf(want, frequencies, false, &fault);
  // A fault in the reference is told apart from one in the sound under test.
  if (!fault.empty()) return "what to compare with: " + fault;
  const std::vector<ToneRun> heard = TonesOf(got, frequencies, one_pause, &fault);
  if (!fault.empty()) return fault;
  for (std::size_t k = 0; k < wanted.size(); ++k) {
    const std::string which = "tone " + std::to_string(k + 1) + " (" + std::to_string(wanted[k].frequency) +
                              " Hz, " + Ms(static_cast<std::size_t>(wanted[k].from)) + " in)";
    if (k >= heard.size()) return which + " and those after it are missing";
    if (heard[k].frequency != wanted[k].frequency)
      return which + " is " + std::to_string(heard[k].frequency) + " Hz";
    // Each tone is held to its own length, so small shifts do not add up along the song. A change
    // 100 samples late makes one tone 100 longer and the next 100 shorter, and both pass with a
    // slack of 288.
    if (std::abs(heard[k].length - wanted[k].length) > static_cast<double>(slack))
      return which + " lasts " + std::to_string(heard[k].length) + " samples instead of " +
             std::to_string(wanted[k].length);
  }
  if (heard.size() > wanted.size())
    return std::to_string(heard.size() - wanted.size()) + " tones more than the song's";
  return {};
}

}  // namespace songs::testing
