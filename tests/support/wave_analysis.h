// Measuring sound the way a listener's instruments would: zero crossings for
// pitch and timing, a windowed spectrum for what else is in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sound/square_wave.h"

namespace songs::testing {

/// The next |count| samples of |wave| as 16-bit samples, as the render thread makes them.
std::vector<std::int16_t> RenderPcm(SquareWave& wave, std::size_t count);
/// Samples as numbers of full scale (1.0).
std::vector<double> FromPcm(const std::vector<std::int16_t>& pcm);
/// The raw 16-bit little-endian mono samples of the file |path| (empty when missing).
std::vector<std::int16_t> ReadPcmFile(const std::string& path);

/// Where |wave| crosses zero going up (or, with |rising| false, either way), in
/// samples from its start, between samples |begin| and |end|; a crossing counts where
/// two samples differ by |min_swing| or more, so that ringing about silence does not.
std::vector<double> ZeroCrossings(const std::vector<double>& wave, std::size_t begin, std::size_t end,
                                  bool rising = true, double min_swing = 0.02);
/// The frequency of the wave between |begin| and |end| from its rising zero crossings;
/// 0 when it has fewer than two.
double MeasuredFrequency(const std::vector<double>& wave, double rate, std::size_t begin, std::size_t end);

/// The first sample from |from| whose magnitude reaches |threshold|, or wave.size().
std::size_t FirstLoud(const std::vector<double>& wave, double threshold, std::size_t from = 0);
/// One past the last sample whose magnitude reaches |threshold|, or 0.
std::size_t EndOfLoud(const std::vector<double>& wave, double threshold);
/// The longest run of samples below |threshold| in magnitude between |begin| and |end|.
std::size_t LongestQuiet(const std::vector<double>& wave, double threshold, std::size_t begin,
                         std::size_t end);

/// The power spectrum, in dB, of |count| samples (a power of two) from |begin| under a
/// Blackman-Harris window; bin k lies at k * rate / count.
std::vector<double> SpectrumDb(const std::vector<double>& wave, std::size_t begin, std::size_t count);
/// How far below the strongest bin near |fundamental| the strongest other bin below
/// |limit_hz| lies, in dB, leaving out the harmonics of |fundamental| (and 0 Hz).
double NonHarmonicMarginDb(const std::vector<double>& spectrum_db, double rate, double fundamental,
                           double limit_hz);

/// How |got| differs from |want| as the same song's sound on a device whose clock may
/// run off the song's, which moves each change a little: both are taken apart, from
/// their first sample of magnitude 0.12 or more, into the half waves of the song's
/// |frequencies|, and must hold the same tones in the same order, each lasting as
/// long within |slack| samples, every half wave whole and no silence between; empty
/// when they do. With |one_pause|, |got| may hold one stretch of silence (a stop and
/// a going on), across which the half wave it cuts must come out whole.
std::string DifferenceInTones(const std::vector<std::int16_t>& want, const std::vector<std::int16_t>& got,
                              const std::vector<int>& frequencies, std::size_t slack, bool one_pause = false);

}  // namespace songs::testing
