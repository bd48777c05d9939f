// A machine under QEMU that boots Debian's own kernel (fetch-qemu-machine
// fetches it) from an initramfs made here: busybox as its shell and tools, the
// kernel's evdev and pcspkr modules in /lib/modules, no udev, and whatever
// programs and files are added. QEMU counts instructions for its clock
// (-icount), so the machine's time is the same on every run, however busy the
// host is; its trace (machine_trace.h) tells what the speaker did and what the
// serial console showed, at that time.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "tests/support/initramfs.h"
#include "tests/support/machine_trace.h"

namespace songs::testing {

/// Why no machine can run here ("busybox is not installed (Debian package
/// busybox-static)"); empty when one can.
std::string MachineToolMissing();

/// The program |name| on the PATH, or empty.
std::string FindOnPath(const std::string& name);

/// Shell lines that make the link udev makes for the PC speaker's input
/// device, once its driver is loaded (/lib/modules/pcspkr.ko).
inline constexpr char kLinkPcSpeaker[] = R"(mkdir -p /dev/input/by-path
for event in /sys/devices/platform/pcspkr/input/input*/event*; do
  ln -s ../${event##*/} /dev/input/by-path/platform-pcspkr-event-spkr
done
)";

class QemuMachine {
 public:
  /// A machine with the kernel in |kernel_dir| (vmlinuz, evdev.ko, pcspkr.ko).
  explicit QemuMachine(const std::string& kernel_dir);

  /// The host's program |source| at |path|, with the shared libraries it needs.
  void AddProgram(const std::string& path, const std::string& source);
  /// A file of |bytes| at |path|.
  void AddFile(const std::string& path, std::string_view bytes) { initramfs_.AddFile(path, bytes); }

  /// Boots the machine, runs the shell |script| as its /init once /proc, /sys,
  /// /dev and /dev/pts are mounted, then powers it off. Its files stay in
  /// |run_dir|, made afresh: the initramfs, QEMU's log (qemu.log), the console
  /// (console.txt), the trace (trace.log) and the speaker's recording at
  /// kWavRate (speaker.wav). Empty when the machine ran to its end; otherwise
  /// what went wrong.
  std::string Run(const std::string& script, const std::string& run_dir);

  /// What the machine did, once it ran.
  const MachineTrace& trace() const { return trace_; }

  static constexpr int kWavRate = 192000;

 private:
  std::string kernel_dir_;
  Initramfs initramfs_;
  std::set<std::string> libraries_;  // those added already
  std::string unreadable_;           // the files that could not be added
  MachineTrace trace_;
};

}  // namespace songs::testing
