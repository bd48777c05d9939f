#include "tests/support/machine_trace.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace songs::testing {
namespace {

constexpr std::uint64_t kHpetCapabilities = 0xfed00004;  // upper half: the tick in femtoseconds
constexpr std::uint64_t kHpetCounter = 0xfed000f0;
constexpr std::uint64_t kTimerCount2 = 0x42;
constexpr std::uint64_t kTimerMode = 0x43;
constexpr std::uint64_t kSpeakerPort = 0x61;
constexpr std::uint64_t kSerialData = 0x3f8;

// One line of the trace, such as
//   memory_region_ops_write cpu 0 mr 0x55d0 addr 0x61 value 0x3 size 1 name 'pcspk'
struct Access {
  bool write = false;
  std::uint64_t addr = 0;
  std::uint64_t value = 0;
  unsigned size = 0;
  std::string_view name;
};

std::uint64_t HexAfter(std::string_view line, std::string_view key) {
  const auto at = line.find(key);
  return at == std::string_view::npos ? 0 : std::strtoull(line.data() + at + key.size(), nullptr, 16);
}

bool Parse(std::string_view line, Access* access) {
  constexpr std::string_view kWrite = "memory_region_ops_write ", kRead = "memory_region_ops_read ";
  if (!line.starts_with(kWrite) && !line.starts_with(kRead)) return false;
  access->write = line.starts_with(kWrite);
  access->addr = HexAfter(line, " addr 0x");
  access->value = HexAfter(line, " value 0x");
  access->size = static_cast<unsigned>(HexAfter(line, " size "));
  const auto name = line.find(" name '");
  access->name = name == std::string_view::npos ? std::string_view{} : line.substr(name + 7);
  if (access->name.ends_with('\'')) access->name.remove_suffix(1);
  return true;
}

// The 8254's channel 2 and the speaker gate of port 61h, as the kernel drives
// them; what sounds is the channel's count while both gate bits are set and
// the channel is in mode 3 (square wave).
class Speaker {
 public:
  void WriteMode(std::uint64_t value) {
    if ((value >> 6) != 2) return;  // another channel
    mode_ = (value >> 1) & 7;
    low_next_ = true;
  }
  void WriteCount(std::uint64_t value) {
    if (low_next_) {
      low_ = value & 0xff;
    } else {
      count_ = static_cast<int>(low_ | (value & 0xff) << 8);
    }
    low_next_ = !low_next_;
  }
  void WritePort61(std::uint64_t value) { gate_ = (value & 3) == 3; }
  int sounding() const { return gate_ && (mode_ == 3 || mode_ == 7) ? count_ : 0; }

 private:
  std::uint64_t mode_ = 0;
  bool low_next_ = true;
  std::uint64_t low_ = 0;
  int count_ = 0;
  bool gate_ = false;
};

}  // namespace

MachineTrace ReadMachineTrace(const std::string& path) {
  MachineTrace trace;
  std::ifstream in(path);
  double tick_ns = 10;  // QEMU's HPET, unless the trace says otherwise
  std::uint64_t wraps = 0, last_low = 0;
  double now = 0;
  bool pending = false;  // a speaker change waits for the next clock reading
  Speaker speaker;
  std::string line;
  Access access;
  while (std::getline(in, line)) {
    if (!Parse(line, &access)) continue;
    if (!access.write && access.name == "hpet") {
      if (access.addr == kHpetCapabilities && access.value != 0) tick_ns = access.value / 1e6;
      if (access.addr != kHpetCounter) continue;
      std::uint64_t ticks = access.value;
      if (access.size < 8) {  // the low half of the 64-bit counter, which wraps
        if (ticks < last_low) wraps += std::uint64_t{1} << 32;
        last_low = ticks;
        ticks += wraps;
      }
      const double before = now;
      now = static_cast<double>(ticks) * tick_ns / 1e6;
      if (pending) {
        trace.worst_uncertainty_ms = std::max(trace.worst_uncertainty_ms, now - before);
        for (auto change = trace.speaker.rbegin(); change != trace.speaker.rend() && change->until_ms == 0;
             ++change)
          change->until_ms = now;
      }
      pending = false;
      continue;
    }
    if (!access.write) continue;
    if (access.name == "serial" && access.addr == kSerialData) {
      trace.console += static_cast<char>(access.value);
      trace.console_ms.push_back(now);
      continue;
    }
    if (access.name == "isa-debugcon" && access.addr == kMarkPort) {
      trace.marks.push_back({now, static_cast<int>(access.value)});
      continue;
    }
    const int before = speaker.sounding();
    if (access.name == "pit" && access.addr == kTimerMode)
      speaker.WriteMode(access.value);
    else if (access.name == "pit" && access.addr == kTimerCount2)
      speaker.WriteCount(access.value);
    else if (access.name == "pcspk" && access.addr == kSpeakerPort)
      speaker.WritePort61(access.value);
    else
      continue;
    if (speaker.sounding() != before) {
      trace.speaker.push_back({now, speaker.sounding()});
      pending = true;
    }
  }
  return trace;
}

}  // namespace songs::testing
