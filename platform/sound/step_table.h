// The band-limited step that smooths each edge of the sound card speaker's
// square wave. It is worked out once, when the program is built
// (make_step_table.cc writes it as a source file), so that no sound waits for it.
#pragma once

namespace songs::step_table {

/// Samples on each side of an edge over which the edge is smoothed.
inline constexpr int kHalfWidth = 16;
/// Rows per sample of the edge's place; values between two rows are interpolated.
inline constexpr int kPhases = 512;
/// Samples in a row: kHalfWidth on each side of the edge.
inline constexpr int kTaps = 2 * kHalfWidth;

/// The smoothed step less the sharp one: row p for an edge p / kPhases of a sample early.
// Row p, for an edge p / kPhases of a sample before sample m, holds what the smoothed
// step gives samples m - kHalfWidth ... m + kHalfWidth - 1, less the sharp step that
// those from m on carry already. Rows run to p = kPhases, so every place lies between two.
extern const float kTable[(kPhases + 1) * kTaps];

}  // namespace songs::step_table
