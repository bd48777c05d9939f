// The sound card speaker's render thread: its CPU time per second of sound,
// the time from a tone start to the device, and underruns while every core of
// the machine is kept busy.
//
//   speaker_bench [seconds per run]
//
// The device is a simulated sound card: it plays the samples it holds at 48 kHz
// by the monotonic clock, as a card's DMA does, and counts an underrun whenever
// it runs dry. A run through ALSA itself (the null device) gives the CPU time
// with the library's own work added.
//
// Prints the figures and exits 1 when a target is missed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/speaker.h"
#include "platform/sound/speaker_alsa.h"
#include "platform/sound/speaker_emulated.h"
#include "tests/support/test_clocks.h"

namespace {

using namespace std::chrono_literals;
using songs::SongTime;
using songs::testing::SteadyClock;
using Steady = std::chrono::steady_clock;

constexpr double kMaxCpuShare = 0.02;  // of one core
constexpr double kMaxLatencyMs = 40;

// A sound card as the render thread meets it: a buffer that its DMA empties at
// the sample rate. Running dry is an underrun; the card then starts afresh.
class SimulatedCard : public songs::PcmOutput {
 public:
  static constexpr std::int64_t kRate = 48000;
  static constexpr std::int64_t kBuffer = kRate * 60 / 1000;
  static constexpr std::int64_t kCushion = kRate * 16 / 1000;  // as the ALSA device's

  std::uint32_t rate() const override { return kRate; }
  std::size_t period() const override { return kRate / 200; }
  unsigned underruns() const override { return underruns_; }

  std::size_t Write(const std::int16_t* samples, std::size_t count, std::chrono::milliseconds) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Steady::now();
    if (!running_ || Played(now) >= written_) {
      // Started afresh as the ALSA device is: silence first, up to the cushion.
      if (running_) ++underruns_;
      running_ = true;
      started_ = now;
      written_ = std::max<std::int64_t>(0, kCushion - static_cast<std::int64_t>(count));
    }
    if (first_loud_ < 0) {
      for (std::size_t i = 0; i < count; ++i) {
        if (samples[i] > 4096 || samples[i] < -4096) {
          // Heard when the card's DMA reaches it.
          first_loud_ = written_ + static_cast<std::int64_t>(i);
          heard_at_ = started_ + std::chrono::nanoseconds(first_loud_ * 1000000000 / kRate);
          break;
        }
      }
    }
    const auto room = std::max<std::int64_t>(0, kBuffer - (written_ - Played(now)));
    const auto taken = std::min<std::int64_t>(room, static_cast<std::int64_t>(count));
    written_ += taken;
    return static_cast<std::size_t>(taken);
  }
  std::size_t Queued() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return 0;
    return static_cast<std::size_t>(std::max<std::int64_t>(0, written_ - Played(Steady::now())));
  }
  void Discard() override {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  // When the first loud sample was heard.
  Steady::time_point heard_at() {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_at_;
  }

 private:
  std::int64_t Played(Steady::time_point now) const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now - started_).count() * kRate / 1000000000;
  }

  std::mutex mutex_;
  bool running_ = false;
  Steady::time_point started_;
  std::int64_t written_ = 0;
  unsigned underruns_ = 0;
  std::int64_t first_loud_ = -1;
  Steady::time_point heard_at_;
};

struct Result {
  double cpu_share;   // of one core
  double latency_ms;  // tone start to the card
  unsigned underruns;
  int late_changes;
  long long refused;
};

// Plays |seconds| of a song of 10 ms records over the whole range of tones (or,
// with |steady|, one tone) on |speaker| as the player does.
void Play(songs::Speaker& speaker, SteadyClock& clock, int seconds, std::uint16_t steady) {
  const SongTime start = clock.Now() + 20ms;
  clock.WaitUntil(start);
  SongTime at = start;
  for (int i = 0; i < seconds * 100; ++i) {
    const auto frequency =
        steady != 0 ? steady : static_cast<std::uint16_t>(i % 7 == 6 ? 0 : 19 + (i * 7919) % 20000);
    speaker.ToneStart(frequency, at);
    at += 10ms;
    clock.WaitUntil(at);
  }
  speaker.ToneStop(at);
  speaker.Drain();
}

Result RunSimulated(int seconds, std::uint16_t steady) {
  SteadyClock clock;
  auto owned = std::make_unique<SimulatedCard>();
  SimulatedCard& card = *owned;
  const auto started = songs::EmulatedSpeaker::Start(clock, std::move(owned));
  songs::EmulatedSpeaker& speaker = *started;
  // The first tone: from the call to its first sample reaching the listener.
  std::this_thread::sleep_for(50ms);
  const auto called = Steady::now();
  const SongTime start = clock.Now();
  speaker.ToneStart(440, start);
  clock.WaitUntil(start + 200ms);
  const double latency = std::chrono::duration<double, std::milli>(card.heard_at() - called).count();
  const auto before = speaker.stats();
  Play(speaker, clock, seconds, steady);
  const auto after = speaker.stats();
  const double sound = double(after.samples - before.samples) / SimulatedCard::kRate;
  return {std::chrono::duration<double>(after.cpu_time - before.cpu_time).count() / sound, latency,
          after.underruns, after.late_changes, static_cast<long long>(after.refused)};
}

// Keeps every core busy until destroyed.
class Load {
 public:
  Load() {
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
      threads_.emplace_back([this] {
        volatile double x = 1;
        while (!stop_.load(std::memory_order_relaxed)) x = x * 1.0000001 + 1e-9;
      });
  }
  ~Load() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  bool ok = true;
  std::printf("Render thread on a simulated 48 kHz card, %d s per run:\n", seconds);
  struct Case {
    const char* name;
    std::uint16_t steady;
    bool loaded;
  };
  for (const Case c : {Case{"steady 440 Hz", 440, false}, Case{"steady 4 kHz", 4000, false},
                       Case{"steady 65535 Hz", 65535, false}, Case{"a change every 10 ms", 0, false},
                       Case{"a change every 10 ms, all cores busy", 0, true}}) {
    std::unique_ptr<Load> load = c.loaded ? std::make_unique<Load>() : nullptr;
    const Result r = RunSimulated(seconds, c.steady);
    load.reset();
    std::printf("  %-38s CPU %.2f %% of a core, latency %.1f ms, underruns %u, late changes %d\n", c.name,
                100 * r.cpu_share, r.latency_ms, r.underruns, r.late_changes);
    ok = ok && r.cpu_share < kMaxCpuShare && r.latency_ms <= kMaxLatencyMs && r.underruns == 0;
  }

  // Through ALSA: its null device, which takes samples as fast as they come.
  std::string why;
  auto output = songs::OpenAlsaOutput("null", &why);
  if (output) {
    SteadyClock clock;
    const auto started = songs::EmulatedSpeaker::Start(clock, std::move(output));
    songs::EmulatedSpeaker& speaker = *started;
    const auto before = speaker.stats();
    Play(speaker, clock, seconds, 0);
    const auto after = speaker.stats();
    const double share = std::chrono::duration<double>(after.cpu_time - before.cpu_time).count() /
                         (double(after.samples - before.samples) / 48000);
    std::printf("Through ALSA's null device, a change every 10 ms: CPU %.2f %% of a core\n", 100 * share);
    ok = ok && share < kMaxCpuShare;
  } else {
    std::printf("ALSA's null device will not open: %s\n", why.c_str());
  }
  std::printf("Targets: CPU under %.0f %% of one core, latency %.0f ms or less, no underrun: %s\n",
              100 * kMaxCpuShare, kMaxLatencyMs, ok ? "met" : "MISSED");
  return ok ? 0 : 1;
}
