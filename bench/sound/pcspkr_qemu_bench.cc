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

// When a first tone came, from its exec mark: after the clock reading
// |after_ms| and before the next one, |before_ms|.
struct FirstTone {
  double after_ms = -1, before_ms = -1;
  double estimate_ms() const { return (after_ms + before_ms) / 2; }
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

template <typename Of>
double Median(const std::vector<FirstTone>& tones, Of of) {
  std::vector<double> v;
  for (const FirstTone& tone : tones) v.push_back(of(tone));
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double MedianEstimate(const std::vector<FirstTone>& tones) {
  return Median(tones, [](const FirstTone& tone) { return tone.estimate_ms(); });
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
      "each tone came between two clock readings; shown is their midpoint, and +- half their span\n",
      kRuns);
  for (const Program& program : programs) {
    std::printf("  %-6s", program.name);
    for (const FirstTone& tone : program.first_tones)
      std::printf(" %6.2f+-%.2f", tone.estimate_ms(), (tone.before_ms - tone.after_ms) / 2);
    std::printf("\n         median %6.2f ms (%.2f .. %.2f: the medians of the readings before and after)\n",
                MedianEstimate(program.first_tones),
                Median(program.first_tones, [](const FirstTone& tone) { return tone.after_ms; }),
                Median(program.first_tones, [](const FirstTone& tone) { return tone.before_ms; }));
  }
  // Judged on the midpoints: nothing places a tone anywhere in particular
  // between its two readings, so the midpoint is off by at most half the span
  // either way, for both programs alike; a lower bound would favour the program
  // whose readings lie farther apart (beep's span is up to 3 ms, songp's, which
  // reads the clock just before its tone, a fraction of that).
  const bool met = MedianEstimate(programs[1].first_tones) <= MedianEstimate(programs[0].first_tones);
  std::printf("Target: songp no later than beep: %s\n", met ? "met" : "missed");
  return met ? 0 : 1;
}
