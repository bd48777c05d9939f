#include "platform/sound/speaker_emulated.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#include "platform/break_key.h"
#include "platform/sound/device_clock.h"
#include "platform/sound/square_wave.h"

namespace songs {
namespace {

using std::chrono::steady_clock;

// The render thread's tick at most; shorter for a device that takes few samples at a time.
constexpr std::chrono::microseconds kLongestTick{5000};
constexpr std::chrono::microseconds kShortestTick{1000};
// How long a write may wait for room in the device before the samples are let go.
constexpr std::chrono::milliseconds kPatience{10};
// Drain waits for the last change's time, at most this far ahead...
constexpr std::chrono::seconds kDrainAhead{2};
// ...and then at most this long for the device to play it.
constexpr std::chrono::milliseconds kDrainSlack{500};
// A sound server's account of what has been heard runs up to a few milliseconds
// ahead, and closing the device drops what it has not played: the end waits this
// much past the last change, over silence.
constexpr std::chrono::milliseconds kDrainMargin{20};
// How long the speaker, going, waits for the render thread to close the device.
constexpr std::chrono::milliseconds kCloseWait{150};
// How often a caller that waits on the render thread looks whether the device answers.
constexpr std::chrono::milliseconds kLookEvery{10};
// The longest time between two of the render thread's looks at the device that counts
// toward its taking nothing: more is time the program spent stopped.
constexpr std::chrono::milliseconds kLongestLook{50};
// The render thread's real-time priority: low, yet above every ordinary thread.
constexpr int kRealTimePriority = 10;
// How far the samples made may run ahead of the device's clock: one that seems to run
// slow is given fewer only once it would hold this much more than it needs. A sound
// server's account of itself falls behind for seconds at a time, by up to 10 ms, and
// then catches up; followed at once, that would thin out its real buffer. What it
// holds over comes before its time is due, and the changes still go where the device
// plays them, so the sound is no later for it. What it costs: a change given this
// much less than kRenderDelay after its time comes too late for its sample.
constexpr std::chrono::milliseconds kPacingSlack{6};
static_assert(EmulatedSpeaker::kRenderDelay - kPacingSlack >= std::chrono::milliseconds{9});

std::int16_t ToPcm(float value) {
  const long v = std::lrint(value * 32767.0f);
  return static_cast<std::int16_t>(std::clamp(v, -32768L, 32767L));
}

// Asks for real-time scheduling for the calling thread and the threads it starts
// (the sound library's own among them): SCHED_FIFO at a low priority, as far as
// the system or RLIMIT_RTPRIO allows. Where neither does, nothing changes.
void AskForRealTime() {
  sched_param param{};
  param.sched_priority = std::min(kRealTimePriority, sched_get_priority_max(SCHED_FIFO));
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return;
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0) return;
  param.sched_priority = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, param.sched_priority));
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

}  // namespace

class EmulatedSpeaker::Engine {
 public:
  Engine(Clock& clock, std::string name, SoundLossReport lost)
      : clock_(clock), name_(std::move(name)), lost_report_(std::move(lost)) {}

  // The render thread's body: opens the device with |open| and plays until told to quit.
  void Run(const OutputOpener& open);

  enum class Opening { kPending, kOpen, kFailed };

  // The speaker's side, on the program's thread.
  // Waits until the device is open, will not open, has not answered within
  // kOpenPatience (still pending), or the break key is pressed (pending too).
  Opening AwaitOpen(std::string* why_not);
  void Add(SongTime at, std::uint32_t divisor);
  void Drain();
  void Mute() noexcept { muted_.store(true); }
  void Resume() { muted_.store(false); }
  Stats stats(std::thread& thread);
  // Tells the thread to quit and waits up to |wait| for it to end; false when it has
  // not, after which it touches nothing of the speaker's.
  bool Stop(std::chrono::milliseconds wait);

 private:
  struct Change {
    SongTime at;
    std::uint32_t divisor;  // 0: silence
  };

  // The render thread's work, mutex_ held where |lock| is passed.
  void Play(std::unique_lock<std::mutex>& lock);
  // Hands the changes given so far to the wave.
  void TakeChanges();
  // The sample of the stream that plays at song time |at| on a device that keeps the
  // song's time.
  std::int64_t StreamSample(SongTime at) const;
  // Asks the device how much of what it was given it holds, and tells its clock
  // where that puts it: |now| is the song's time at |now_steady| on the monotonic clock.
  std::size_t LookAtDevice(SongTime now, steady_clock::time_point now_steady, bool resuming);
  // Makes the samples up to |end| and gives them to the device.
  void RenderUpTo(std::int64_t end);
  // Runs |call| into the device, marked for the program's thread to watch.
  template <typename Call>
  auto Watched(Call&& call) {
    const std::uint64_t stamp = calls_.fetch_add(1) + 1;
    in_call_.store(stamp);
    struct Unmark {
      std::atomic<std::uint64_t>& in_call;
      ~Unmark() { in_call.store(0); }
    } unmark{in_call_};
    return call();
  }

  // Gives the device up, once: |why| goes to the loss report. mutex_ held.
  void GiveUp(const std::string& why);
  // Gives the device up when one call into it has been seen running at two looks
  // kCallPatience apart. mutex_ held.
  void CheckAnswering();

  Clock& clock_;  // touched only with mutex_ held and the speaker still there
  const std::string name_;
  const SoundLossReport lost_report_;

  std::mutex mutex_;
  std::condition_variable wake_;      // the render thread's tick, cut short to quit
  std::condition_variable progress_;  // the render thread has moved on, or opened, or ended
  Opening opening_ = Opening::kPending;
  std::string why_not_;
  bool quit_ = false;
  bool abandoned_ = false;  // the speaker has gone without the thread
  bool finished_ = false;   // the thread has closed the device
  bool lost_ = false;
  SongTime origin_{0};           // song time of the stream's first sample
  std::vector<Change> changes_;  // given, not yet taken
  bool anchored_ = false;        // a tone has sounded: the changes have their samples
  SongTime anchor_at_{0};
  std::int64_t anchor_sample_ = 0;
  SongTime last_at_{0};
  std::int64_t drain_target_ = 0;             // the sample by which every change given has been made whole
  std::int64_t heard_ = 0;                    // samples the listener has heard
  std::chrono::microseconds stalled_for_{0};  // ticks in a row in which the device took nothing
  std::uint64_t seen_call_ = 0;               // the call the last look found running...
  steady_clock::time_point seen_at_;          // ...and when
  Stats stats_;
  std::chrono::microseconds tick_ = kLongestTick;
  bool paused_ = false;  // muted: nothing is made until Resume

  // Read and written without a lock: by Mute and Resume, and by the watch on calls.
  std::atomic<bool> running_{false};
  std::atomic<bool> muted_{false};
  std::atomic<std::uint64_t> calls_{0};
  std::atomic<std::uint64_t> in_call_{0};  // the call into the device under way, 0 for none

  // The render thread's own.
  std::unique_ptr<PcmOutput> output_;
  std::optional<SquareWave> wave_;
  std::optional<DeviceClock> device_clock_;
  std::int64_t paced_ = 0;  // the device clock's correction, as far as the making follows it
  unsigned starts_seen_ = 0;
  std::minstd_rand tick_random_;
  std::int64_t rendered_ = 0;
  std::int64_t taken_ = 0;      // samples the device took
  std::int64_t taken_end_ = 0;  // the stream sample after the last one the device took
  std::int64_t heard_position_ = -1;
  steady_clock::time_point looked_at_;  // the last tick's look at the device
  std::vector<float> wave_buffer_;
  std::vector<std::int16_t> pcm_buffer_;
  // Muted: what the device held when the sound stopped, and when that was.
  std::chrono::nanoseconds held_{0};
  steady_clock::time_point paused_at_;
};

void EmulatedSpeaker::Engine::Run(const OutputOpener& open) {
  AskForRealTime();
  std::string why;
  std::unique_ptr<PcmOutput> output;
  try {
    output = Watched([&] { return open(&why); });
    if (output) {
      const std::uint32_t rate = output->rate();
      wave_.emplace(rate, kLevel);
      device_clock_.emplace(rate);
      wave_buffer_.resize(rate / 100);
      pcm_buffer_.resize(wave_buffer_.size());
      const auto period = std::chrono::microseconds(std::int64_t{1000000} * output->period() / rate);
      tick_ = std::clamp<std::chrono::microseconds>(period / 2, kShortestTick, kLongestTick);
    }
  } catch (const std::bad_alloc&) {
    output.reset();
    why = name_ + " has no room (" + std::strerror(ENOMEM) + ")";
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (output && !abandoned_) {
    output_ = std::move(output);
    origin_ = clock_.Now();
    opening_ = Opening::kOpen;
    running_.store(true);
    progress_.notify_all();
    Play(lock);
    running_.store(false);
    output = std::move(output_);
  } else {
    opening_ = Opening::kFailed;
    why_not_ = why;
  }
  const bool drop = output && !lost_ && !abandoned_;
  progress_.notify_all();
  lock.unlock();
  // Closing may take a while, or never end, on a device that has stopped answering:
  // the speaker does not wait for it.
  if (drop) Watched([&] { output->Discard(); });
  output.reset();
  lock.lock();
  finished_ = true;
  progress_.notify_all();
}

void EmulatedSpeaker::Engine::Play(std::unique_lock<std::mutex>& lock) {
  while (!quit_ && !lost_) {
    // The clock first: every change given before this moment is then in.
    const SongTime now = clock_.Now();
    const auto now_steady = steady_clock::now();
    bool resuming = false;
    if (muted_.load() != paused_) {
      // Muted, nothing more is made: what the device holds plays out, and the sound
      // stops where the song had got to. Going on, the next sample follows it.
      paused_ = !paused_;
      resuming = !paused_;
      if (paused_) paused_at_ = steady_clock::now();
    }
    if (!paused_) {
      // Made as the device's clock runs: one that runs fast takes more at once.
      const std::int64_t correction = device_clock_->correction();
      paced_ =
          std::clamp(paced_, correction, correction + wave_->sample_rate() * kPacingSlack.count() / 1000);
      const std::int64_t target = StreamSample(now - kRenderDelay) + paced_;
      TakeChanges();
      lock.unlock();
      // A device that has played out all it held starts afresh behind its cushion.
      if (resuming && steady_clock::now() - paused_at_ > held_ + kLongestTick)
        Watched([&] { output_->Discard(); });
      RenderUpTo(target);
      const std::size_t queued = LookAtDevice(now, now_steady, resuming);
      const std::string failure = output_->failure();
      lock.lock();
      if (abandoned_) return;
      // Samples the device would not take are lost; what it holds comes before them.
      heard_ = taken_end_ - static_cast<std::int64_t>(queued);
      // How long the device has taken nothing, counted in ticks of a bounded length so
      // that time spent stopped (Ctrl-Z) does not count.
      const auto looked_at = steady_clock::now();
      const std::int64_t position = taken_ - static_cast<std::int64_t>(queued);
      if (position != heard_position_ || resuming)
        stalled_for_ = std::chrono::microseconds{0};
      else
        stalled_for_ += std::min<std::chrono::microseconds>(
            std::chrono::duration_cast<std::chrono::microseconds>(looked_at - looked_at_), kLongestLook);
      heard_position_ = position;
      looked_at_ = looked_at;
      held_ = std::chrono::nanoseconds(std::int64_t{1000000000} * static_cast<std::int64_t>(queued) /
                                       wave_->sample_rate());
      if (!failure.empty())
        GiveUp(name_ + " " + failure);
      else if (stalled_for_ >= kStallPatience)
        GiveUp(name_ + " did not answer");
    }
    stats_.samples = rendered_;
    stats_.underruns = output_->underruns();
    stats_.clock_correction = device_clock_->correction();
    progress_.notify_all();
    // Between half a tick and a whole one, so that the looks at the device do not keep
    // step with the blocks in which a device may tell where it is.
    const auto tick = tick_ / 2 + std::chrono::microseconds(tick_random_() % (tick_.count() / 2 + 1));
    wake_.wait_for(lock, tick, [&] { return quit_ || lost_; });
  }
}

EmulatedSpeaker::Engine::Opening EmulatedSpeaker::Engine::AwaitOpen(std::string* why_not) {
  // The break key is let in while the device is waited for (a player keeps its
  // signals blocked outside its own wait), so that a Ctrl-C ends the wait at once.
  sigset_t break_key, found;
  sigemptyset(&break_key);
  sigaddset(&break_key, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &break_key, &found);
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = steady_clock::now() + kOpenPatience;
  while (opening_ == Opening::kPending && !BreakPressed() && steady_clock::now() < deadline)
    progress_.wait_for(lock, kLookEvery);
  pthread_sigmask(SIG_SETMASK, &found, nullptr);
  if (opening_ == Opening::kPending)
    *why_not = name_ + (BreakPressed() ? " was not waited for" : " did not answer");
  if (opening_ == Opening::kFailed) *why_not = why_not_;
  return opening_;
}

void EmulatedSpeaker::Engine::Add(SongTime at, std::uint32_t divisor) {
  std::lock_guard<std::mutex> lock(mutex_);
  CheckAnswering();
  if (lost_) return;
  changes_.push_back({at, divisor});
  last_at_ = std::max(last_at_, at);
}

void EmulatedSpeaker::Engine::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Timed by the song's clock, which stands still while the program is stopped.
  const SongTime now = clock_.Now();
  const SongTime deadline =
      now + std::clamp<SongTime>(last_at_ - now, SongTime{0}, kDrainAhead) + kRenderDelay + kDrainSlack;
  while (running_.load() && !lost_ && !(changes_.empty() && heard_ >= drain_target_) &&
         clock_.Now() < deadline) {
    CheckAnswering();
    // The song's last sound is awaited: a device that takes nothing now holds everyone up.
    if (!paused_ && stalled_for_ >= kCallPatience) GiveUp(name_ + " did not answer");
    progress_.wait_for(lock, kLookEvery);
  }
}

EmulatedSpeaker::Stats EmulatedSpeaker::Engine::stats(std::thread& thread) {
  std::lock_guard<std::mutex> lock(mutex_);
  Stats stats = stats_;
  clockid_t cpu_clock;
  timespec cpu{};
  if (running_.load() && pthread_getcpuclockid(thread.native_handle(), &cpu_clock) == 0 &&
      clock_gettime(cpu_clock, &cpu) == 0)
    stats.cpu_time = std::chrono::seconds(cpu.tv_sec) + std::chrono::nanoseconds(cpu.tv_nsec);
  return stats;
}

bool EmulatedSpeaker::Engine::Stop(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  CheckAnswering();
  quit_ = true;
  wake_.notify_all();
  // A device given up has nothing more to be heard: its closing is not waited for.
  if (!progress_.wait_for(lock, lost_ ? std::chrono::milliseconds{0} : wait, [&] { return finished_; }))
    abandoned_ = true;
  return finished_;
}

void EmulatedSpeaker::Engine::GiveUp(const std::string& why) {
  if (lost_) return;
  lost_ = true;
  stats_.lost = true;
  if (!abandoned_ && lost_report_) lost_report_(why);
  wake_.notify_all();
  progress_.notify_all();
}

void EmulatedSpeaker::Engine::CheckAnswering() {
  const std::uint64_t call = in_call_.load();
  const auto now = steady_clock::now();
  if (call == 0 || call != seen_call_) {
    // A call that ends at once after the program was stopped mid-call is no fault.
    seen_call_ = call;
    seen_at_ = now;
    return;
  }
  if (now - seen_at_ >= kCallPatience) GiveUp(name_ + " did not answer");
}

std::size_t EmulatedSpeaker::Engine::LookAtDevice(SongTime now, steady_clock::time_point now_steady,
                                                  bool resuming) {
  const std::size_t queued = Watched([&] { return output_->Queued(); });
  // Timed once the answer is in: one timed late makes the device seem behind, never
  // ahead, which its clock allows for.
  const SongTime at = now + (steady_clock::now() - now_steady);
  const unsigned starts = output_->starts();
  // Started afresh, or gone on after the program was stopped: the device's place in the
  // stream has moved by a new cushion, or by what it played meanwhile.
  if (starts != starts_seen_ || resuming) device_clock_->Relearn();
  starts_seen_ = starts;
  if (starts != 0) device_clock_->Observe(at - origin_, taken_end_ - static_cast<std::int64_t>(queued));
  return queued;
}

std::int64_t EmulatedSpeaker::Engine::StreamSample(SongTime at) const {
  const std::int64_t ns = (at - origin_).count();
  return ns <= 0 ? 0 : ns * wave_->sample_rate() / 1000000000;
}

void EmulatedSpeaker::Engine::TakeChanges() {
  const std::int64_t rate = wave_->sample_rate();
  // Moved on as far as the device's clock has drifted, in whole steps: on a device that
  // keeps the song's time, never.
  const std::int64_t correction = device_clock_->correction();
  for (const Change& change : changes_) {
    if (!anchored_) {
      if (change.divisor == 0) continue;  // nothing sounds yet
      // The first tone fixes where the song lies in the stream; every later change
      // is placed from it by the song's own times, so two runs give the same samples.
      anchored_ = true;
      anchor_at_ = change.at;
      anchor_sample_ = std::max(StreamSample(change.at) + correction, wave_->earliest_change()) - correction;
    }
    const std::int64_t ns = std::max<std::int64_t>((change.at - anchor_at_).count(), 0);
    const std::int64_t sample = anchor_sample_ + (ns * rate + 500000000) / 1000000000 + correction;
    if (sample < wave_->earliest_change()) ++stats_.late_changes;
    if (change.divisor == 0)
      wave_->Silence(sample);
    else
      wave_->Sound(sample, change.divisor);
    drain_target_ =
        std::max(drain_target_, std::max(sample, wave_->earliest_change()) + SquareWave::kEdgeHalfWidth + 1 +
                                    rate * kDrainMargin.count() / 1000);
  }
  changes_.clear();
}

void EmulatedSpeaker::Engine::RenderUpTo(std::int64_t end) {
  bool device_takes = true;
  std::int64_t refused = 0;
  while (rendered_ < end) {
    const auto count = static_cast<std::size_t>(
        std::min<std::int64_t>(end - rendered_, static_cast<std::int64_t>(wave_buffer_.size())));
    wave_->Render(wave_buffer_.data(), count);
    for (std::size_t i = 0; i < count; ++i) pcm_buffer_[i] = ToPcm(wave_buffer_[i]);
    if (device_takes) {
      // A device that will not take the samples in time loses them: the sound
      // stays on the song's clock rather than falling behind it.
      const std::size_t taken = Watched([&] { return output_->Write(pcm_buffer_.data(), count, kPatience); });
      taken_ += static_cast<std::int64_t>(taken);
      if (taken > 0) taken_end_ = rendered_ + static_cast<std::int64_t>(taken);
      if (taken < count) {
        refused += static_cast<std::int64_t>(count - taken);
        device_takes = false;
      }
    } else {
      refused += static_cast<std::int64_t>(count);
    }
    rendered_ += static_cast<std::int64_t>(count);
  }
  if (refused != 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.refused += refused;
  }
}

std::unique_ptr<EmulatedSpeaker> EmulatedSpeaker::Start(Clock& clock, const std::string& name,
                                                        OutputOpener open, SoundLossReport lost,
                                                        std::string* why_not) {
  std::shared_ptr<Engine> engine;
  std::thread thread;
  try {
    engine = std::make_shared<Engine>(clock, name, std::move(lost));
    // The render thread inherits the program's signal mask: the player's signals
    // stay blocked on it (PlayerSignals), and only a crash is handled there.
    thread = std::thread([engine, open = std::move(open)] { engine->Run(open); });
  } catch (const std::system_error& e) {
    *why_not = name + " has no render thread (" + e.code().message() + ")";
    return nullptr;
  } catch (const std::bad_alloc&) {
    *why_not = name + " has no render thread (" + std::strerror(ENOMEM) + ")";
    return nullptr;
  }
  const Engine::Opening opening = engine->AwaitOpen(why_not);
  if (opening != Engine::Opening::kOpen) {
    // One that has not answered yet is left to itself.
    if (engine->Stop(opening == Engine::Opening::kFailed ? kCloseWait : std::chrono::milliseconds{0}))
      thread.join();
    else
      thread.detach();
    return nullptr;
  }
  return std::unique_ptr<EmulatedSpeaker>(new EmulatedSpeaker(std::move(engine), std::move(thread)));
}

std::unique_ptr<EmulatedSpeaker> EmulatedSpeaker::Start(Clock& clock, std::unique_ptr<PcmOutput> output) {
  auto ready = std::make_shared<std::unique_ptr<PcmOutput>>(std::move(output));
  std::string why_not;
  return Start(
      clock, "the device", [ready](std::string*) { return std::move(*ready); }, nullptr, &why_not);
}

EmulatedSpeaker::EmulatedSpeaker(std::shared_ptr<Engine> engine, std::thread thread)
    : engine_(std::move(engine)), thread_(std::move(thread)) {}

EmulatedSpeaker::~EmulatedSpeaker() {
  if (engine_->Stop(kCloseWait))
    thread_.join();
  else
    thread_.detach();
}

void EmulatedSpeaker::ToneStart(std::uint16_t frequency, SongTime at) {
  if (frequency < kLowestTone) return;
  engine_->Add(at, ToneDivisor(frequency));
}

void EmulatedSpeaker::ToneStop(SongTime at) { engine_->Add(at, 0); }

void EmulatedSpeaker::Drain() { engine_->Drain(); }

void EmulatedSpeaker::Mute() { engine_->Mute(); }

void EmulatedSpeaker::Resume() { engine_->Resume(); }

EmulatedSpeaker::Stats EmulatedSpeaker::stats() { return engine_->stats(thread_); }

}  // namespace songs
