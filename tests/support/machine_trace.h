// What a machine under QEMU did, read back from QEMU's trace of its port and
// memory accesses (-trace "memory_region_ops_*"): every change of its PC
// speaker, every character written on its serial console and every mark a
// program made, each at the machine's own time. That time is the HPET's main counter as the machine's
// kernel reads it (clocksource=hpet), which QEMU drives by its virtual clock.
#pragma once

#include <string>
#include <vector>

namespace songs::testing {

/// The port a program in the machine writes a byte to, to mark a moment: QEMU's
/// debug console (isa-debugcon) at a port of its own, which neither the
/// firmware nor the kernel writes.
inline constexpr unsigned kMarkPort = 0x4f0;

/// From |ms| on, the speaker sounds the timer's square wave of |count| cycles;
/// 0 for silence.
/// The change came between the clock readings |ms| and |until_ms|.
struct SpeakerChange {
  double ms;
  int count;
  double until_ms = 0;
};

/// The byte |value| written to kMarkPort at |ms|.
struct Mark {
  double ms;
  int value;
};

struct MachineTrace {
  std::vector<SpeakerChange> speaker;  ///< every change, in order
  std::string console;                 ///< what the serial console was sent
  std::vector<double> console_ms;      ///< when each of its characters was sent
  std::vector<Mark> marks;             ///< in order
  /// The widest span between the clock readings around a speaker change: how
  /// far a change's time may be off.
  double worst_uncertainty_ms = 0;
};

/// Reads the trace file |path|.
MachineTrace ReadMachineTrace(const std::string& path);

}  // namespace songs::testing
