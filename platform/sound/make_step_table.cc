// Writes the step table (step_table.h) as a C++ source file on standard output, each
// value exact as a hexadecimal float. Run once, at build time.
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "platform/sound/step_table.h"

namespace {

using songs::step_table::kHalfWidth;
using songs::step_table::kPhases;
using songs::step_table::kTaps;

// The smoothing passes what lies below this share of the sample rate (19.7 kHz
// at 48 kHz) and has fallen by some 90 dB at half the sample rate, so that the
// harmonics that a sample rate cannot hold are gone before they could fold back.
constexpr double kCutoff = 0.41;
constexpr double kKaiserBeta = 9.0;

double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return sum;
}

// The low-pass filter's impulse response at |x| samples from its middle.
double Kernel(double x) {
  const double r = x / kHalfWidth;
  if (r <= -1 || r >= 1) return 0;
  const double arg = 2 * kCutoff * x;
  const double sinc = arg == 0 ? 1 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
  return 2 * kCutoff * sinc * BesselI0(kKaiserBeta * std::sqrt(1 - r * r)) / BesselI0(kKaiserBeta);
}

std::vector<float> MakeStepTable() {
  // The step, the integral of the kernel, at x = -kHalfWidth + i / kPhases.
  constexpr int kPoints = 2 * kHalfWidth * kPhases + 1;
  constexpr int kSub = 8;  // integration steps per point
  const double h = 1.0 / (kPhases * kSub);
  std::vector<double> step(kPoints, 0.0);
  double sum = 0;
  double previous = Kernel(-kHalfWidth);
  for (int i = 1; i < kPoints; ++i) {
    for (int j = 1; j <= kSub; ++j) {
      const double value = Kernel(-kHalfWidth + ((i - 1) * kSub + j) * h);
      sum += (previous + value) * h / 2;
      previous = value;
    }
    step[i] = sum;
  }
  for (double& value : step) value /= sum;
  std::vector<float> table((kPhases + 1) * kTaps);
  for (int p = 0; p <= kPhases; ++p) {
    for (int k = 0; k < kTaps; ++k) {
      const int i = k * kPhases + p;  // x = (k - kHalfWidth) + p / kPhases
      const double smooth = i < kPoints ? step[i] : 1.0;
      table[p * kTaps + k] = static_cast<float>(smooth - (k >= kHalfWidth ? 1.0 : 0.0));
    }
  }
  return table;
}

}  // namespace

int main() {
  std::printf(
      "// Made by make_step_table at build time; not to be edited.\n"
      "#include \"platform/sound/step_table.h\"\n\n"
      "namespace songs::step_table {\n\n"
      "const float kTable[(kPhases + 1) * kTaps] = {\n");
  const std::vector<float> table = MakeStepTable();
  for (std::size_t i = 0; i < table.size(); ++i)
    std::printf("%s%af,%s", i % kTaps == 0 ? "    " : " ", static_cast<double>(table[i]),
                i % kTaps == kTaps - 1 ? "\n" : "");
  std::printf("};\n\n}  // namespace songs::step_table\n");
  return std::ferror(stdout) ? 1 : 0;
}
