// The sound card speaker's render thread: its CPU time per second of sound,
// the time from a tone start to the device, and underruns while every core of
// the machine is kept busy; then long songs on cards whose crystals run fast
// and slow.
//
//   speaker_bench [seconds per run [seconds of each long song [held]]]
//
// The device is a simulated sound card: it plays the samples it holds at 48 kHz
// by the monotonic clock, or as much faster or slower as its crystal is off, as a
// card's DMA does, and counts an underrun whenever it runs dry. A run through
// ALSA itself (the null device) gives the CPU time with the library's own work
// added. The long songs (10 minutes unless told) on cards 1000 parts in a
// million fast and slow play side by side, in real time; with "held", the render
// thread is held up for 100 ms halfway through each, and the card runs dry.
//
// Prints the figures and exits 1 when a target is missed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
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
constexpr double kMaxLagSwingMs = 5;  // either way of the first tone's
constexpr double kDriftPpm = 1000;
constexpr double kMaxDriftErrorMs = 2;  // the drift followed against the crystal's

// A sound card as the render thread meets it: a buffer that its DMA empties at
// its sample rate, by its own crystal, which is |ppm| parts in a million off the
// system's. Running dry is an underrun; the card then starts afresh. It notes when
// it plays each tone that comes after a silence.
class SimulatedCard : public songs::PcmOutput {
 public:
  static constexpr std::int64_t kRate = 48000;
  static constexpr std::int64_t kBuffer = kRate * 60 / 1000;
  static constexpr std::int64_t kCushion = kRate * 16 / 1000;  // as the ALSA device's

  explicit SimulatedCard(double ppm = 0) : speed_(1 + ppm / 1e6) {}

  std::uint32_t rate() const override { return kRate; }
  std::size_t period() const override { return kRate / 200; }
  std::size_t capacity() const override { return kBuffer; }
  unsigned underruns() const override { return underruns_; }
  unsigned starts() const override { return starts_; }

  std::size_t Write(const std::int16_t* samples, std::size_t count, std::chrono::milliseconds) override {
    if (const auto hold = hold_.exchange(0); hold != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(hold));
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Steady::now();
    if (!running_ || Played(now) >= written_) {
      // Started afresh as the ALSA device is: silence first, up to the cushion.
      if (running_) ++underruns_;
      running_ = true;
      ++starts_;
      started_ = now;
      written_ = std::max<std::int64_t>(0, kCushion - static_cast<std::int64_t>(count));
    }
    const auto room = std::max<std::int64_t>(0, kBuffer - (written_ - Played(now)));
    const auto taken = std::min<std::int64_t>(room, static_cast<std::int64_t>(count));
    for (std::int64_t i = 0; i < taken; ++i) {
      const bool loud = samples[i] > 4096 || samples[i] < -4096;
      if (loud && since_loud_ >= kRate / 200) {
        // Heard when the card's DMA reaches it.
        const double played = static_cast<double>(written_ + i) / (kRate * speed_);
        onsets_.push_back(started_ + std::chrono::nanoseconds(static_cast<std::int64_t>(played * 1e9)));
      }
      since_loud_ = loud ? 0 : since_loud_ + 1;
    }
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
  // Holds the next write up for |hold|, as a render thread preempted that long is: the
  // card runs dry meanwhile, and the samples due pile up.
  void HoldUp(std::chrono::milliseconds hold) { hold_.store(hold.count()); }
  // When each tone after a silence (the first tone among them) was heard.
  std::vector<Steady::time_point> onsets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return onsets_;
  }

 private:
  std::int64_t Played(Steady::time_point now) const {
    return static_cast<std::int64_t>(std::chrono::duration<double>(now - started_).count() * kRate * speed_);
  }

  const double speed_;
  std::atomic<long> hold_{0};
  std::mutex mutex_;
  bool running_ = false;
  Steady::time_point started_;
  std::int64_t written_ = 0;
  unsigned underruns_ = 0;
  unsigned starts_ = 0;
  std::int64_t since_loud_ = SimulatedCard::kRate;
  std::vector<Steady::time_point> onsets_;
};

struct Result {
  double cpu_share;   // of one core
  double latency_ms;  // tone start to the card
  unsigned underruns;
  int late_changes;
  long long refused;
};

// A record's tone: |i| counts the records from 0; 0 is silence, and 1 a wait that
// carries the tone on.
using Tune = std::uint16_t (*)(int i);
// Every tone in the range, with a wait every 70 ms.
std::uint16_t EveryTone(int i) {
  return static_cast<std::uint16_t>(i % 7 == 6 ? 1 : 19 + (i * 7919) % 20000);
}
// Tones well below the smoothing's cut, with a silence every 70 ms: each tone after a
// silence is heard at once.
std::uint16_t MiddleTones(int i) {
  return static_cast<std::uint16_t>(i % 7 == 6 ? 0 : 220 + (i * 7919) % 4000);
}

// Plays |seconds| of a song of 10 ms records of |tune| (or, with |steady|, one tone) on
// |speaker| as the player does; gives the times of the tones that follow a silence.
std::vector<SongTime> Play(songs::Speaker& speaker, SteadyClock& clock, int seconds, std::uint16_t steady,
                           Tune tune = EveryTone) {
  const SongTime start = clock.Now() + 20ms;
  clock.WaitUntil(start);
  SongTime at = start;
  std::vector<SongTime> onsets;
  bool silent = true;
  for (int i = 0; i < seconds * 100; ++i) {
    const auto frequency = steady != 0 ? steady : tune(i);
    if (silent && frequency != 0) onsets.push_back(at);
    silent = frequency == 0;
    if (silent)
      speaker.ToneStop(at);
    else
      speaker.ToneStart(frequency, at);
    at += 10ms;
    speaker.NoChangeBefore(at);
    clock.WaitUntil(at);
  }
  speaker.ToneStop(at);
  speaker.Drain();
  return onsets;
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
  const auto onsets = card.onsets();
  const double latency =
      onsets.empty() ? 1e9 : std::chrono::duration<double, std::milli>(onsets.front() - called).count();
  const auto before = speaker.stats();
  Play(speaker, clock, seconds, steady);
  const auto after = speaker.stats();
  const double sound = double(after.samples - before.samples) / SimulatedCard::kRate;
  return {std::chrono::duration<double>(after.cpu_time - before.cpu_time).count() / sound, latency,
          after.underruns, after.late_changes, static_cast<long long>(after.refused)};
}

struct DriftResult {
  unsigned underruns;
  long long refused;
  int late_changes;
  double lag_low_ms, lag_high_ms;  // the lag's range about the first tone's
  double correction_ms;            // how far the changes were moved for the device's clock by the end
  double drift_ms;                 // of which its drift
  std::size_t tones, heard;        // tones after a silence played, and heard
};

// Plays a song of |seconds| on a card |ppm| parts in a million off; with |run_dry|, the
// render thread is held up for 100 ms once, halfway through, and the card runs dry.
DriftResult RunDrift(double ppm, int seconds, bool run_dry) {
  SteadyClock clock;
  auto owned = std::make_unique<SimulatedCard>(ppm);
  SimulatedCard& card = *owned;
  const auto started = songs::EmulatedSpeaker::Start(clock, std::move(owned));
  songs::EmulatedSpeaker& speaker = *started;
  std::thread dry;
  if (run_dry)
    dry = std::thread([&card, seconds] {
      std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 500 + 5));
      card.HoldUp(100ms);
    });
  const auto tones = Play(speaker, clock, seconds, 0, MiddleTones);
  if (dry.joinable()) dry.join();
  const auto stats = speaker.stats();
  const auto heard = card.onsets();
  DriftResult r{stats.underruns,
                static_cast<long long>(stats.refused),
                stats.late_changes,
                0,
                0,
                1000.0 * static_cast<double>(stats.clock_correction) / SimulatedCard::kRate,
                1000.0 * static_cast<double>(stats.clock_drift) / SimulatedCard::kRate,
                tones.size(),
                heard.size()};
  // The song's clock runs from the monotonic clock's moment |zero|. Each tone is matched
  // with the onset heard nearest its time at the first tone's lag; those in the half second
  // after the hold-up, while the sound comes back to its clock, are left out.
  const auto zero = Steady::now() - clock.Now();
  const SongTime hold_from = std::chrono::milliseconds(seconds * 500), hold_to = hold_from + 600ms;
  const auto first =
      heard.empty() || tones.empty() ? Steady::duration{0} : heard.front() - (zero + tones.front());
  r.heard = 0;
  for (const SongTime tone : tones) {
    if (run_dry && tone >= hold_from && tone < hold_to) continue;
    const auto want = zero + tone + first;
    const auto next = std::lower_bound(heard.begin(), heard.end(), want);
    auto nearest = next == heard.end() ? heard.end() - 1 : next;
    if (next != heard.begin() && want - *(next - 1) < *nearest - want) nearest = next - 1;
    const double lag = std::chrono::duration<double, std::milli>(*nearest - want).count();
    if (std::abs(lag) > 50) continue;  // not heard
    ++r.heard;
    r.lag_low_ms = std::min(r.lag_low_ms, lag);
    r.lag_high_ms = std::max(r.lag_high_ms, lag);
  }
  if (run_dry)
    r.tones = static_cast<std::size_t>(std::count_if(
        tones.begin(), tones.end(), [&](SongTime tone) { return tone < hold_from || tone >= hold_to; }));
  return r;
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
  const int long_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 600;
  const bool run_dry = argc > 3;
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

  // The long songs, side by side.
  std::printf("A song of %d s on cards %.0f parts in a million fast and slow, side by side:\n", long_seconds,
              kDriftPpm);
  bool drift_ok = true;
  DriftResult results[2];
  {
    std::thread fast([&] { results[0] = RunDrift(kDriftPpm, long_seconds, run_dry); });
    results[1] = RunDrift(-kDriftPpm, long_seconds, run_dry);
    fast.join();
  }
  for (int k = 0; k < 2; ++k) {
    const DriftResult& r = results[k];
    std::printf(
        "  %+5.0f ppm: underruns %u, dropped %lld, late changes %d, lag %+.2f to %+.2f ms about the "
        "first tone's, %zu of %zu tones heard, the drift followed %+.1f ms (the changes moved %+.1f ms)\n",
        k == 0 ? kDriftPpm : -kDriftPpm, r.underruns, r.refused, r.late_changes, r.lag_low_ms, r.lag_high_ms,
        r.heard, r.tones, r.drift_ms, r.correction_ms);
    // Held up, the card runs dry once, and what was due meanwhile is let go.
    const bool whole = run_dry ? r.underruns <= 1 && r.refused <= SimulatedCard::kRate / 5
                               : r.underruns == 0 && r.refused == 0;
    // The drift is the crystal's alone: no underrun feeds it.
    const double drift_ms = (k == 0 ? kDriftPpm : -kDriftPpm) * 1e-6 * long_seconds * 1000;
    drift_ok = drift_ok && whole && r.late_changes == 0 && r.heard == r.tones &&
               std::abs(r.drift_ms - drift_ms) <= kMaxDriftErrorMs && r.lag_low_ms >= -kMaxLagSwingMs &&
               r.lag_high_ms <= kMaxLagSwingMs;
  }
  std::printf(
      "Targets: %s, no late change, the lag within %.0f ms either way%s, the drift followed within %.0f ms "
      "of "
      "the crystal's: %s\n",
      run_dry ? "one underrun at most, what was due while held up let go" : "no underrun, no sample dropped",
      kMaxLagSwingMs, run_dry ? " but in the 0.5 s after the hold-up" : "", kMaxDriftErrorMs,
      drift_ok ? "met" : "MISSED");
  ok = ok && drift_ok;
  return ok ? 0 : 1;
}
