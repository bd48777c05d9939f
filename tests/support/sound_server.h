// A sound server of the test's own, as a desktop runs one: PulseAudio, or
// PipeWire with WirePlumber. Headless and private: its own runtime folder,
// home and configuration, no session bus, no card. It plays into a null sink
// whose sound is captured as it leaves the server, and ALSA's "default"
// reaches it through a private ALSA configuration: the machine's own sound
// setup is never used or changed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace songs::testing {

class SoundServer {
 public:
  enum class Kind { kPulseAudio, kPipeWire };

  struct Options {
    int quantum = 0;             ///< PipeWire: the graph's quantum, forced; 0 for its own choice
    std::string faketime = {};   ///< the server's clock under libfaketime, as FAKETIME (say "+0 x1.001")
    std::vector<int> cpus = {};  ///< the server's processes on these CPUs only; empty: anywhere
  };

  /// The sink's rate and format: 48 kHz, 16-bit mono.
  static constexpr int kRate = 48000;

  /// Starts a server of |kind| and its capture, ready once sound flows from the
  /// sink; null, with |*why_not| saying why in one line, where it cannot run here.
  static std::unique_ptr<SoundServer> Start(Kind kind, const Options& options, std::string* why_not);
  /// Ends the server and its capture.
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  /// What a program needs in its environment to play into the server through ALSA.
  const std::vector<std::string>& environment() const { return environment_; }
  /// Every sample that has left the sink since the capture started.
  std::vector<std::int16_t> samples() const;
  /// When the |index|-th sample left the server, at the sink's pace, as near as the
  /// capture's reads tell.
  std::chrono::steady_clock::time_point ArrivalOf(std::size_t index) const;
  /// Sends |signal| to the server itself (SIGKILL, SIGSTOP, SIGCONT).
  void Signal(int signal);
  /// "PulseAudio" or "PipeWire", with its quantum.
  const std::string& name() const { return name_; }

 private:
  struct Arrival {
    std::size_t samples;  // captured by then
    std::chrono::steady_clock::time_point at;
  };

  explicit SoundServer(const std::string& name) : name_(name) {}
  bool StartPulseAudio(const Options& options, std::string* why_not);
  bool StartPipeWire(const Options& options, std::string* why_not);
  // Starts |argv| with the server's environment and |extra| in it, its output
  // into |log| in the server's folder.
  pid_t Spawn(const std::vector<std::string>& argv, const Options& options, const std::string& log,
              const std::vector<std::string>& extra = {}, int stdout_fd = -1);
  // Reads the capture from |fd| until the server ends.
  void Capture(int fd);
  // Waits until sound flows from the sink; false, with |*why_not|, when it does not.
  bool AwaitSound(std::string* why_not);
  // The last line the process wrote into |log|, for a message.
  std::string LastLine(const std::string& log) const;

  const std::string name_;
  TempDir dir_;
  std::vector<std::string> environment_;
  std::vector<std::string> server_env_;
  pid_t server_ = -1;
  std::vector<pid_t> helpers_;  // the session manager, the capture
  int stop_[2] = {-1, -1};      // written to end the capture
  std::thread capture_;
  mutable std::mutex mutex_;
  std::vector<std::int16_t> samples_;
  std::vector<Arrival> arrivals_;
  // Whether the capture's reads trail the sink's sound sample by sample (PulseAudio's
  // parec), each a moment after its last sample left; PipeWire writes each cycle of its
  // graph into the capture's FIFO at once, so that a read comes after its first.
  bool paced_reads_ = false;
};

/// Two CPUs of those this process may run on that no other CpuPair on the machine
/// holds while it lives, of at most one pair for each four CPUs; waits for a pair
/// to come free. Each test through a server takes one, so that tests run side by
/// side never share their cores and leave half the machine idle.
class CpuPair {
 public:
  CpuPair();
  ~CpuPair();
  CpuPair(const CpuPair&) = delete;
  CpuPair& operator=(const CpuPair&) = delete;

  /// The two CPUs (fewer where the process may run on fewer).
  const std::vector<int>& cpus() const { return cpus_; }

 private:
  std::vector<int> cpus_;
  int held_ = -1;  // the socket whose name holds the pair
};

/// Keeps one CPU busy, as another program would, while it lives.
class BusyCpu {
 public:
  explicit BusyCpu(int cpu);
  ~BusyCpu();
  BusyCpu(const BusyCpu&) = delete;
  BusyCpu& operator=(const BusyCpu&) = delete;

 private:
  pid_t pid_ = -1;
};

/// Whether a thread of this user may ask for real-time scheduling (SCHED_FIFO 10),
/// as songp's render thread and the sound servers do.
bool RealTimeAllowed();

/// Runs the calling (child) process on |cpus| only.
void RunOn(const std::vector<int>& cpus);

}  // namespace songs::testing
