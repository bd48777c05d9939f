// Standard output on a pipe that nobody reads, as in `songc ... | true`.
#pragma once

namespace songs::testing {

/// Makes the calling (child) process's standard output a pipe whose reader
/// has gone.
void OutputToAPipeWithNoReader();

}  // namespace songs::testing
