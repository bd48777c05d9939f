// songp beside beep on the PC speaker of a machine under QEMU, in one boot:
// the time from exec to the first tone, on the machine's own clock. See
// docs/benchmarks.md.
//
//   pcspkr_qemu_bench [path/to/songp]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/machine_trace.h"
#include "tests/support/pty_process.h"
#include "tests/support/qemu_machine.h"
#include "tests/support/song_bytes.h"

namespace songs {
namespace {

using testing::MachineTrace;

constexpr int kRuns = 15;  // five left the medians 0.5 ms apart from one boot to the next
constexpr int kFrequency = 440, kMs = 100;

// When a first tone came, from its exec mark: between the machine's clock
// readings |from_ms| and |to_ms|, the last before it and the first after.
struct FirstTone {
  double from_ms = -1, to_ms = -1;
  double midpoint_ms() const { return (from_ms + to_ms) / 2; }
};

struct Program {
  const char* name;
  std::string command;  // in the machine
  std::vector<FirstTone> first_tones = {};
};

// From each exec mark to the first tone after it, in the order the machine ran
// them; empty unless every run sounded a tone and ended with status 0.
std::vector<FirstTone> FirstTones(const MachineTrace& trace, std::size_t runs) {
  std::vector<FirstTone> firsts;
  std::vector<int> statuses;
  const std::string& console = trace.console;
  for (auto at = console.find("@status "); at != std::string::npos; at = console.find("@status ", at + 1))
    statuses.push_back(std::atoi(console.c_str() + at + 8));
  if (trace.marks.size() != runs || statuses.size() != runs) return {};
  for (std::size_t i = 0; i < runs; ++i) {
    const double exec = trace.marks[i].ms, next = i + 1 < runs ? trace.marks[i + 1].ms : 1e18;
    const auto first = std::find_if(trace.speaker.begin(), trace.speaker.end(), [&](const auto& change) {
      return change.ms >= exec && change.ms < next && change.count != 0;
    });
    if (first == trace.speaker.end() || first->until_ms == 0 || statuses[i] != 0) return {};
    firsts.push_back({first->ms - exec, first->until_ms - exec});
  }
  return firsts;
}

// The median of |of| (a member of FirstTone, or a function of one) over |tones|.
template <typename Of>
double Median(const std::vector<FirstTone>& tones, Of of) {
  std::vector<double> v;
  for (const FirstTone& tone : tones) v.push_back(std::invoke(of, tone));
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
  const std::vector<FirstTone> firsts = FirstTones(machine.trace(), kRuns * programs.size());
  if (firsts.empty()) {
    std::printf("The runs did not each end well with a tone; the machine's files are in %s\n", RUN_DIR);
    return 1;
  }
  for (std::size_t i = 0; i < firsts.size(); ++i)
    programs[i % programs.size()].first_tones.push_back(firsts[i]);

  std::printf(
      "From exec to the first tone on the PC speaker of a machine under QEMU, on its clock, %d runs each:\n"
      "the clock reading just after the tone, and (after the slash) how long before it the last one came\n",
      kRuns);
  for (const Program& program : programs) {
    std::printf("  %-6s", program.name);
    for (const FirstTone& tone : program.first_tones)
      std::printf(" %6.2f/%.2f", tone.to_ms, tone.to_ms - tone.from_ms);
    std::printf("\n         median %6.2f ms; of the readings before %.2f ms, of the midpoints %.2f ms\n",
                Median(program.first_tones, &FirstTone::to_ms),
                Median(program.first_tones, &FirstTone::from_ms),
                Median(program.first_tones, &FirstTone::midpoint_ms));
  }
  // Judged on the readings after: the trace shows the machine's kernel reading
  // its clock straight after it has set the speaker for either program, with
  // the port's delay write between and no other access, so that this reading
  // is the tone's time but for a few instructions. The reading before may lie
  // up to 3 ms earlier for beep, which reads no clock of its own just before,
  // and the midpoint half that: either would favour beep.
  const bool met = Median(programs[1].first_tones, &FirstTone::to_ms) <=
                   Median(programs[0].first_tones, &FirstTone::to_ms);
  std::printf("Target: songp no later than beep: %s\n", met ? "met" : "missed");
  return met ? 0 : 1;
}
