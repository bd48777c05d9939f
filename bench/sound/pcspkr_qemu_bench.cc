// songp beside beep on the PC speaker of a machine under QEMU, in one boot:
// the time from exec to the first tone, on the machine's own clock. See
// docs/benchmarks.md.
//
//   pcspkr_qemu_bench [path/to/songp]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/machine_trace.h"
#include "tests/support/pty_process.h"
#include "tests/support/qemu_machine.h"
#include "tests/support/song_bytes.h"

namespace songs {
namespace {

using testing::MachineTrace;

constexpr int kRuns = 5;
constexpr int kFrequency = 440, kMs = 100;

struct Program {
  const char* name;
  std::string command;  // in the machine
  std::vector<double> first_tone_ms = {};
};

// From each exec mark to the first tone after it, in the order the machine ran
// them; -1 for a run that sounded no tone or did not end with status 0.
// |*resolution_ms| receives the widest gap from a first tone's clock reading
// to the next one.
std::vector<double> FirstTones(const MachineTrace& trace, std::size_t runs, double* resolution_ms) {
  std::vector<double> firsts;
  std::vector<int> statuses;
  const std::string& console = trace.console;
  for (auto at = console.find("@status "); at != std::string::npos; at = console.find("@status ", at + 1))
    statuses.push_back(std::atoi(console.c_str() + at + 8));
  if (trace.marks.size() != runs || statuses.size() != runs) return {};
  *resolution_ms = 0;
  for (std::size_t i = 0; i < runs; ++i) {
    const double exec = trace.marks[i].ms, next = i + 1 < runs ? trace.marks[i + 1].ms : 1e18;
    double first = -1;
    for (const testing::SpeakerChange& change : trace.speaker) {
      if (change.ms < exec || change.ms >= next || change.count == 0) continue;
      first = change.ms - exec;
      *resolution_ms = std::max(*resolution_ms, change.until_ms - change.ms);
      break;
    }
    firsts.push_back(statuses[i] == 0 ? first : -1);
  }
  return firsts;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace
}  // namespace songs

int main(int argc, char** argv) {
  using namespace songs;
  if (const std::string missing = testing::MachineToolMissing(); !missing.empty()) {
    std::printf("No machine can run here: %s\n", missing.c_str());
    return 1;
  }
  const std::string files = QEMU_FILES_DIR;
  const testing::DetachedRun fetch = testing::RunWithoutTerminal({FETCH_QEMU_MACHINE, files, "beep"});
  if (fetch.status != 0) {
    std::printf("The kernel and beep could not be fetched into %s:\n%s%s", files.c_str(),
                fetch.standard_output.c_str(), fetch.standard_error.c_str());
    return 1;
  }
  testing::QemuMachine machine(files + "/kernel");
  machine.AddProgram("bin/mark_exec", MARK_EXEC_PATH);
  machine.AddProgram("bin/songp", argc > 1 ? argv[1] : SONGP_PATH);
  machine.AddProgram("bin/beep", files + "/beep/usr/bin/beep");
  machine.AddFile("songs/one.snd", testing::Song({{kFrequency, kMs}}));
  std::vector<Program> programs = {
      {"beep", "/bin/beep -f " + std::to_string(kFrequency) + " -l " + std::to_string(kMs)},
      {"songp", "/bin/songp /songs/one.snd"},
  };
  // Both on the serial console, as at a terminal, with udev's link to the
  // speaker, which both look for first; taking turns, so that neither runs
  // on a machine the other has warmed.
  std::string script =
      "insmod /lib/modules/evdev.ko\ninsmod /lib/modules/pcspkr.ko\n" + std::string(testing::kLinkPcSpeaker);
  for (int run = 0; run < kRuns; ++run)
    for (const Program& program : programs)
      script += "/bin/mark_exec " + program.command + "\necho \"@status $?\"\n";
  if (const std::string error = machine.Run(script, RUN_DIR); !error.empty()) {
    std::printf("%s\n", error.c_str());
    return 1;
  }
  double resolution_ms = 0;
  const std::vector<double> firsts = FirstTones(machine.trace(), kRuns * programs.size(), &resolution_ms);
  if (firsts.empty() || std::count(firsts.begin(), firsts.end(), -1.0) != 0) {
    std::printf("The runs did not each end well with a tone; the machine's files are in %s\n", RUN_DIR);
    return 1;
  }
  for (std::size_t i = 0; i < firsts.size(); ++i)
    programs[i % programs.size()].first_tone_ms.push_back(firsts[i]);

  std::printf(
      "From exec to the first tone on the PC speaker of a machine under QEMU, on its clock, %d runs each:\n",
      kRuns);
  for (const Program& program : programs) {
    std::printf("  %-6s", program.name);
    for (const double ms : program.first_tone_ms) std::printf(" %7.2f", ms);
    std::printf("   median %7.2f ms\n", Median(program.first_tone_ms));
  }
  std::printf("A tone's time is the clock reading before it; the next came at most %.2f ms later.\n",
              resolution_ms);
  const bool met = Median(programs[1].first_tone_ms) <= Median(programs[0].first_tone_ms);
  std::printf("Target: songp no later than beep: %s\n", met ? "met" : "missed");
  return met ? 0 : 1;
}
