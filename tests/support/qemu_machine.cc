/*
 * Packs busybox, two kernel modules and added programs with their shared libraries into an
 * initramfs, then boots a kernel on it under QEMU. The constructor and AddProgram fill one base
 * archive and note files that could not be copied; neither returns an error, so Run reports them
 * before it boots anything. Run adds the /init script to a copy of the archive, starts QEMU
 * through RunWithoutTerminal, and reads the resulting trace to judge whether the guest reached its
 * last step.
 */
#include "tests/support/qemu_machine.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <utility>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/pty_process.h"

namespace songs::testing {
namespace {

// The shared libraries and the loader that |binary| needs, as ldd names them.
std::vector<std::string> Libraries(const std::string& binary) {
  std::vector<std::string> libraries;
  std::istringstream lines(RunWithoutTerminal({"/usr/bin/ldd", binary}).standard_output);
  for (std::string line; std::getline(lines, line);) {
    // "libc.so.6 => /lib/libc.so.6 (0x7f..)" matches at the arrow, and 3 further on is the path's
    // slash. The loader's line has no arrow and begins with its path after a tab. Lines with
    // neither, such as linux-vdso's or "=> not found", are skipped.
    const auto arrow = line.find("=> /");
    const auto from = arrow != std::string::npos ? arrow + 3 : line.find_first_not_of(" \t");
    if (from == std::string::npos || line[from] != '/') continue;
    libraries.push_back(line.substr(from, line.find(' ', from) - from));
  }
  return libraries;
}

// A path in a QEMU option, where a comma is written twice.
std::string Option(const std::string& path) {
  std::string escaped;
  // "a,b" becomes "a,,b"; a single comma would end the path and begin the next option.
  for (char c : path) escaped += c == ',' ? std::string(",,") : std::string(1, c);
  return escaped;
}

}  // namespace

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  // The fallback serves an unset PATH; one that is set but empty yields no folders, so nothing is
  // found.
  std::istringstream folders(path ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (const std::string file = folder + "/" + name; ::access(file.c_str(), X_OK) == 0) return file;
  return {};
}

std::string MachineToolMissing() {
  for (const auto& [program, package] :
       {std::pair{"qemu-system-x86_64", "qemu-system-x86"}, std::pair{"busybox", "busybox-static"}}) {
    if (FindOnPath(program).empty())
      return std::string(program) + " is not installed (Debian package " + package + ")";
  }
  return {};
}

QemuMachine::QemuMachine(const std::string& kernel_dir) : kernel_dir_(kernel_dir) {
  initramfs_.AddCharDevice("dev/console", 5, 1);  // /init's standard input and output
  for (const char* folder : {"proc", "sys"}) initramfs_.AddFolder(folder);
  AddProgram("bin/busybox", FindOnPath("busybox"));
  // The target is relative to /bin. /init is a #!/bin/sh script, so this link must exist before
  // busybox installs its other names.
  initramfs_.AddSymlink("bin/sh", "busybox");
  for (const char* module : {"evdev.ko", "pcspkr.ko"})
    if (!initramfs_.CopyFile(std::string("lib/modules/") + module, kernel_dir + "/" + module, 0644))
      unreadable_ += " " + kernel_dir + "/" + module;
}

void QemuMachine::AddProgram(const std::string& path, const std::string& source) {
  if (!initramfs_.CopyFile(path, source)) unreadable_ += " " + source;
  for (const std::string& library : Libraries(source)) {
    // Programs often share libraries such as libc; insert() tells whether this one is new, so it
    // is copied once.
    if (!libraries_.insert(library).second) continue;
    // Each library keeps its host path, where the guest's loader looks for it; archive names have
    // no leading slash, so "/lib/x" goes in as "lib/x".
    if (!initramfs_.CopyFile(library.substr(1), library)) unreadable_ += " " + library;
  }
}

std::string QemuMachine::Run(const std::string& script, const std::string& run_dir) {
  if (::access((kernel_dir_ + "/vmlinuz").c_str(), R_OK) != 0) return "no kernel in " + kernel_dir_;
  if (!unreadable_.empty()) return "the machine's files could not all be read:" + unreadable_;
  // Whatever run_dir held is deleted, so it must be a folder given over to this run.
  std::filesystem::remove_all(run_dir);
  std::filesystem::create_directories(run_dir);
  // /init goes into a copy, so the base archive stays free of it and Run can be called again with
  // another script.
  Initramfs initramfs = initramfs_;
  initramfs.AddFile("init",
                    "#!/bin/sh\n"
                    "/bin/busybox --install -s /bin\n"
                    "mount -t proc proc /proc\n"
                    "mount -t sysfs sysfs /sys\n"
                    "mount -t devtmpfs devtmpfs /dev\n"
                    "mkdir /dev/pts\n"
                    "mount -t devpts devpts /dev/pts\n" +
                        script +
                        "\necho \"@end\"\n"
                        "poweroff -f\n",
                    0755);
  WriteFileBytes(run_dir + "/initramfs.cpio", initramfs.Archive());

  // QEMU's own messages go to a file: it may be quiet for longer than a pipe is watched.
  const DetachedRun qemu_run = RunWithoutTerminal({
      "/bin/sh",
      "-c",
      "exec \"$@\" >\"$0\" 2>&1",
      run_dir + "/qemu.log",
      "/usr/bin/timeout",
      "--kill-after=10",
      "240",
      FindOnPath("qemu-system-x86_64"),
      "-machine",
      "pc,accel=tcg,pcspk-audiodev=speaker",
      "-m",
      "256",
      "-display",
      "none",
      "-nodefaults",
      "-no-reboot",
      "-icount",
      "shift=5,align=off,sleep=off",
      "-rtc",
      "base=2026-01-01T00:00:00,clock=vm",
      "-chardev",
      "file,id=console,path=" + Option(run_dir + "/console.txt"),
      "-serial",
      "chardev:console",
      "-chardev",
      "null,id=marks",
      "-device",
      "isa-debugcon,iobase=" + std::to_string(kMarkPort) + ",chardev=marks",
      "-audiodev",
      "wav,id=speaker,path=" + Option(run_dir + "/speaker.wav") +
          ",out.frequency=" + std::to_string(kWavRate) + ",out.channels=1,out.format=s16,timer-period=1000",
      "-trace",
      "memory_region_ops_*,file=" + Option(run_dir + "/trace.log"),
      "-kernel",
      kernel_dir_ + "/vmlinuz",
      "-initrd",
      run_dir + "/initramfs.cpio",
      "-append",
      "console=ttyS0 quiet loglevel=1 clocksource=hpet panic=-1",
  });
  trace_ = ReadMachineTrace(run_dir + "/trace.log");
  // Status 0 alone proves little: if the script exits early, /init dies, the kernel panics and
  // reboots at once (panic=-1), and -no-reboot makes QEMU quit normally. The missing "@end"
  // reveals that, so the script must not print "@end" itself. A guest still running after 240
  // seconds is ended by timeout, which gives a nonzero status.
  if (qemu_run.status != 0 || trace_.console.find("@end") == std::string::npos)
    return "the machine did not run to its end: QEMU's status " + std::to_string(qemu_run.status) + ", " +
           ReadFileBytes(run_dir + "/qemu.log") + "; its files are in " + run_dir;
  return {};
}

}  // namespace songs::testing
