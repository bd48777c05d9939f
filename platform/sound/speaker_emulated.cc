#include "platform/sound/speaker_emulated.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cmath>

namespace songs {
namespace {

// How often the render thread wakes to make the samples the clock has reached.
constexpr std::chrono::milliseconds kTick{5};
// How long a write may wait for room in the device before the samples are let go.
constexpr std::chrono::milliseconds kPatience{10};
// How long Mute waits for the render thread to drop what the device holds.
constexpr int kMuteWaitMs = 50;
// Drain waits for the last change's time, at most this far ahead...
constexpr std::chrono::seconds kDrainAhead{2};
// ...and then this long for the device to play it.
constexpr std::chrono::milliseconds kDrainSlack{500};

std::int16_t ToPcm(float value) {
  const long v = std::lrint(value * 32767.0f);
  return static_cast<std::int16_t>(std::clamp(v, -32768L, 32767L));
}

}  // namespace

EmulatedSpeaker::EmulatedSpeaker(Clock& clock, std::unique_ptr<PcmOutput> output)
    : clock_(clock),
      output_(std::move(output)),
      origin_(clock.Now()),
      wave_(output_->rate(), kLevel),
      wave_buffer_(output_->rate() / 100),
      pcm_buffer_(wave_buffer_.size()) {
  // The render thread inherits the program's signal mask: the player's signals
  // stay blocked on it (PlayerSignals), and only a crash is handled there.
  running_.store(true);
  thread_ = std::thread([this] { Run(); });
}

EmulatedSpeaker::~EmulatedSpeaker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_.store(true);
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  output_->Discard();
}

void EmulatedSpeaker::ToneStart(std::uint16_t frequency, SongTime at) {
  if (frequency < kLowestTone) return;
  Add({at, ToneDivisor(frequency)});
}

void EmulatedSpeaker::ToneStop(SongTime at) { Add({at, 0}); }

void EmulatedSpeaker::Add(Change change) {
  std::lock_guard<std::mutex> lock(mutex_);
  changes_.push_back(change);
  last_at_ = std::max(last_at_, change.at);
}

void EmulatedSpeaker::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto ahead = std::clamp<SongTime>(last_at_ - clock_.Now(), SongTime{0}, kDrainAhead);
  progress_.wait_for(lock, ahead + kRenderDelay + kDrainSlack,
                     [&] { return !running_.load() || (changes_.empty() && heard_ >= drain_target_); });
}

void EmulatedSpeaker::Mute() {
  muted_.store(true);
  const unsigned mine = mutes_.fetch_add(1) + 1;
  // Waits, with calls safe in a signal handler, for the render thread to drop
  // what the device still holds, so that the silence comes at once.
  for (int i = 0; i < kMuteWaitMs && running_.load(); ++i) {
    if (static_cast<int>(discarded_.load() - mine) >= 0) break;
    const timespec millisecond{0, 1000000};
    nanosleep(&millisecond, nullptr);
  }
}

void EmulatedSpeaker::Resume() { muted_.store(false); }

EmulatedSpeaker::Stats EmulatedSpeaker::stats() {
  std::lock_guard<std::mutex> lock(mutex_);
  Stats stats = stats_;
  clockid_t cpu_clock;
  timespec cpu{};
  if (running_.load() && pthread_getcpuclockid(thread_.native_handle(), &cpu_clock) == 0 &&
      clock_gettime(cpu_clock, &cpu) == 0)
    stats.cpu_time = std::chrono::seconds(cpu.tv_sec) + std::chrono::nanoseconds(cpu.tv_nsec);
  return stats;
}

std::int64_t EmulatedSpeaker::StreamSample(SongTime at) const {
  const std::int64_t ns = (at - origin_).count();
  return ns <= 0 ? 0 : ns * wave_.sample_rate() / 1000000000;
}

void EmulatedSpeaker::TakeChanges() {
  const std::int64_t rate = wave_.sample_rate();
  for (const Change& change : changes_) {
    if (!anchored_) {
      if (change.divisor == 0) continue;  // nothing sounds yet
      // The first tone fixes where the song lies in the stream; every later change
      // is placed from it by the song's own times, so two runs give the same samples.
      anchored_ = true;
      anchor_at_ = change.at;
      anchor_sample_ = std::max(StreamSample(change.at), wave_.earliest_change());
    }
    const std::int64_t ns = std::max<std::int64_t>((change.at - anchor_at_).count(), 0);
    const std::int64_t sample = anchor_sample_ + (ns * rate + 500000000) / 1000000000;
    if (sample < wave_.earliest_change()) ++stats_.late_changes;
    if (change.divisor == 0)
      wave_.Silence(sample);
    else
      wave_.Sound(sample, change.divisor);
    drain_target_ =
        std::max(drain_target_, std::max(sample, wave_.earliest_change()) + SquareWave::kEdgeHalfWidth + 1);
  }
  changes_.clear();
}

void EmulatedSpeaker::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_.load()) {
    // The clock first: every change given before this moment is then in.
    const std::int64_t target = StreamSample(clock_.Now() - kRenderDelay);
    TakeChanges();
    lock.unlock();
    RenderUpTo(target);
    const std::size_t queued = output_->Queued();
    lock.lock();
    heard_ = rendered_ - static_cast<std::int64_t>(queued);
    stats_.samples = rendered_;
    stats_.underruns = output_->underruns();
    progress_.notify_all();
    wake_.wait_for(lock, kTick, [&] { return quit_.load(); });
  }
  running_.store(false);
  progress_.notify_all();
}

void EmulatedSpeaker::RenderUpTo(std::int64_t end) {
  bool device_takes = true;
  std::int64_t refused = 0;
  do {
    const unsigned mutes = mutes_.load();
    if (mutes != discarded_.load()) {
      output_->Discard();
      discarded_.store(mutes);
    }
    if (rendered_ >= end) break;
    const auto count = static_cast<std::size_t>(
        std::min<std::int64_t>(end - rendered_, static_cast<std::int64_t>(wave_buffer_.size())));
    wave_.Render(wave_buffer_.data(), count);
    const bool silent = muted_.load();
    for (std::size_t i = 0; i < count; ++i)
      pcm_buffer_[i] = silent ? std::int16_t{0} : ToPcm(wave_buffer_[i]);
    if (device_takes) {
      // A device that will not take the samples in time loses them: the sound
      // stays on the song's clock rather than falling behind it.
      const std::size_t taken = output_->Write(pcm_buffer_.data(), count, kPatience);
      if (taken < count) {
        refused += static_cast<std::int64_t>(count - taken);
        device_takes = false;
      }
    } else {
      refused += static_cast<std::int64_t>(count);
    }
    rendered_ += static_cast<std::int64_t>(count);
  } while (!quit_.load());
  if (refused != 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.refused += refused;
  }
}

}  // namespace songs
