#include "platform/sound/speaker_emulated.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/break_key.h"
#include "platform/sound/call_watch.h"
#include "platform/sound/change_placement.h"
#include "platform/sound/pacing.h"
#include "platform/sound/pause_watch.h"
#include "platform/sound/square_wave.h"
#include "platform/sound/stall_watch.h"
#include "platform/sound/wave_feed.h"

namespace songs {
namespace {

using std::chrono::steady_clock;

// Drain waits for the last change's time, at most this far ahead...
constexpr std::chrono::seconds kDrainAhead{2};
// ...and then at most this long for the device to play it: with the render delay and
// the program's own end, within the half second that a device taking nothing may hold
// the end up. A device that has not played it by then is given up.
constexpr std::chrono::milliseconds kDrainSlack{400};
// How long the speaker, going, waits for the render thread to close the device.
constexpr std::chrono::milliseconds kCloseWait{150};
// How often a caller that waits on the render thread looks whether the device answers.
constexpr std::chrono::milliseconds kLookEvery{10};
// A device that stands still this long and then moves again has run dry: it starts afresh.
constexpr std::chrono::milliseconds kLongStall{200};
// Where the song says nothing will change for a while, the stream is made this far
// ahead of the due sample, so that the render thread wakes a few dozen times a second,
// not hundreds; it is heard no sooner for it, as each sample still plays at its time.
constexpr std::chrono::milliseconds kMakeAhead{40};
// How far short of the next change the stream made ahead stops: the device's clock
// may move the change earlier by a step of its correction (2 ms, a little more as it
// drifts on), and the change still lands on its sample.
constexpr std::chrono::milliseconds kShortOfTheChange{5};
// The longest the render thread waits between two looks at the device.
constexpr std::chrono::milliseconds kLongestWait{50};
// The render thread's real-time priority: low, yet above every ordinary thread.
constexpr int kRealTimePriority = 10;
// A change given this long after its time still lands on its sample, pacing slack and all.
static_assert(EmulatedSpeaker::kRenderDelay - Pacing::kSlack >= std::chrono::milliseconds{9});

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
  void NoChangeBefore(SongTime at);
  void Drain();
  void Mute() { pause_watch_.Mute(); }
  void Resume() {
    pause_watch_.Resume();
    wake_.notify_all();
  }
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
  // Places the changes given so far on the wave. mutex_ held.
  void TakeChanges();
  // Asks the device how much of what it was given it holds, and tells the placement
  // where that puts it: |now| is the song's time at |now_steady| on the monotonic clock,
  // |due| the sample due then. No device has played beyond that: one that says it has
  // (it takes every sample at once, as ALSA's null device does) is taken to have
  // played up to it, so that what is made ahead does not seem to move its clock.
  std::size_t LookAtDevice(SongTime now, steady_clock::time_point now_steady, bool resuming,
                           std::int64_t due);
  // How far the stream may be made beyond |due|, the sample due now: up to where the
  // song says nothing changes, at most kMakeAhead on, and as far as the device has room;
  // notes in at_horizon_ whether the next change held it back. mutex_ held.
  std::int64_t AheadOf(std::int64_t due);
  // When the render thread itself was late (preempted, say), and the samples due by
  // |target| would leave the device holding more than it did of what was due (what was
  // made ahead aside), the oldest of them are let go: the device, which has run dry or started afresh
  // meanwhile, plays on the song's clock again at once rather than that much behind it. Where what the device
  // holds is itself that late (made ahead before the thread was held up), it is dropped too, and the device
  // starts afresh: true then. |now| is when |target| was worked out.
  bool LetGoWhatIsTooLate(std::int64_t target, steady_clock::time_point now);
  // Gives the device up, once: |why| goes to the loss report. mutex_ held.
  void GiveUp(const std::string& why);
  // Gives the device up when one call into it has been under way for kCallPatience.
  // mutex_ held.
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
  std::vector<Change> changes_;  // given, not yet placed
  SongTime last_at_{0};
  SongTime no_change_before_{0};   // nothing changes before this, the song says
  bool at_horizon_ = false;        // the stream is made up to just before the next change
  std::int64_t drain_target_ = 0;  // the sample by which every change given has been made whole
  std::int64_t heard_ = 0;         // samples the listener has heard
  StallWatch stall_watch_;
  Stats stats_;
  bool paused_ = false;  // muted: nothing is made until Resume

  // Read and written without a lock: by Mute and Resume, and by the watch on calls.
  std::atomic<bool> running_{false};
  PauseWatch pause_watch_;
  CallWatch call_watch_;

  // The render thread's own, but for the placement, which takes the changes with
  // mutex_ held.
  std::unique_ptr<PcmOutput> output_;
  std::optional<SquareWave> wave_;
  std::optional<ChangePlacement> placement_;
  std::optional<Pacing> pacing_;
  std::optional<WaveFeed> feed_;
  unsigned starts_seen_ = 0;
  bool restart_ = false;               // the device has stood still long: it starts afresh
  std::int64_t last_queued_ = 0;       // what the device held at the last look
  std::int64_t last_due_queued_ = 0;   // of which what was due, not made ahead
  std::int64_t held_before_stop_ = 0;  // of what was due, before a stop it did not run dry in
  steady_clock::time_point wake_at_;   // when the thread meant to look next
};

void EmulatedSpeaker::Engine::Run(const OutputOpener& open) {
  AskForRealTime();
  std::string why;
  std::unique_ptr<PcmOutput> output;
  try {
    output = call_watch_.Run([&] { return open(&why); });
    if (output) {
      // The device starts at once, on silence enough to last until the first samples
      // are made: the first sound waits on nothing more, and comes no later for it.
      call_watch_.Run([&] { output->StartAhead(output->rate() * kRenderDelay.count() / 1000); });
      wave_.emplace(output->rate(), kLevel);
      pacing_.emplace(output->rate(), output->period());
      feed_.emplace(*wave_);
    }
  } catch (const std::bad_alloc&) {
    output.reset();
    why = name_ + " has no room (" + std::strerror(ENOMEM) + ")";
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (output && !abandoned_) {
    output_ = std::move(output);
    placement_.emplace(output_->rate(), clock_.Now());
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
  if (drop) call_watch_.Run([&] { output->Discard(); });
  output.reset();
  lock.lock();
  finished_ = true;
  progress_.notify_all();
}

void EmulatedSpeaker::Engine::Play(std::unique_lock<std::mutex>& lock) {
  const auto write = [this](const std::int16_t* samples, std::size_t count) {
    return call_watch_.Run([&] { return output_->Write(samples, count, WaveFeed::kPatience); });
  };
  while (!quit_ && !lost_) {
    // The clock first: every change given before this moment is then in.
    const SongTime now = clock_.Now();
    const auto now_steady = steady_clock::now();
    // Muted, nothing more is made: what the device holds plays out, and the sound stops
    // where the song had got to. Going on, the next sample follows it, whether or not
    // this thread woke while the program was stopped.
    const PauseWatch::State pause = pause_watch_.Look();
    paused_ = pause == PauseWatch::State::kMuted;
    const bool resuming = pause == PauseWatch::State::kGoingOn;
    std::int64_t due = 0;
    if (!paused_) {
      // Made as the device's clock runs: one that runs fast takes more at once.
      due = pacing_->Target(placement_->StreamSample(now - kRenderDelay), placement_->correction());
      TakeChanges();
      const std::int64_t target = AheadOf(due);
      lock.unlock();
      // A device that has played out all it held while the program was stopped, or that
      // stood still long, starts afresh behind its cushion. Whether it ran dry is its own
      // to say: a card or a sound server's stream played on meanwhile, but a device
      // played from a thread of this program's own (PipeWire's plugin) stood still with
      // it, and still holds the sound from just before the stop.
      bool fresh = restart_;
      if (restart_) call_watch_.Run([&] { output_->Discard(); });
      if (resuming) {
        if (call_watch_.Run([&] { return output_->Queued(); }) == 0) {
          fresh = true;
          held_before_stop_ = 0;
          // Started afresh ahead by as much as the stream was made ahead of its due
          // sample, so that it holds what it held before the stop.
          const auto ahead = static_cast<std::size_t>(std::max<std::int64_t>(0, feed_->made() - due));
          call_watch_.Run([&] {
            output_->Discard();
            output_->StartAhead(ahead);
          });
        } else {
          held_before_stop_ = std::max(held_before_stop_, last_due_queued_);
        }
        wake_at_ = now_steady;  // time spent muted is no lateness
      }
      if (LetGoWhatIsTooLate(due, now_steady)) fresh = true;
      // What is due first, on its own: a device that starts with it holds its cushion
      // then. What is made ahead follows, once the device has started.
      feed_->FeedUpTo(due, write);
      if (!fresh && feed_->taken() > 0) feed_->FeedUpTo(target, write);
      const std::size_t queued = LookAtDevice(now, now_steady, resuming, due);
      const std::string failure = output_->failure();
      lock.lock();
      if (abandoned_) return;
      // Samples the device would not take are lost; what it holds comes before them.
      heard_ = feed_->taken_end() - static_cast<std::int64_t>(queued);
      // A device that stood still so long has run dry behind what it held (a stopped
      // server holds its buffer full of sound from before): it starts afresh, and so is
      // on the song's clock again at once, what it held dropped.
      restart_ = stall_watch_.Look(feed_->taken() - static_cast<std::int64_t>(queued), resuming,
                                   steady_clock::now()) >= kLongStall;
      if (!failure.empty())
        GiveUp(name_ + " " + failure);
      else if (stall_watch_.stalled_for() >= kStallPatience)
        GiveUp(name_ + " did not answer");
    }
    stats_.samples = feed_->made();
    stats_.refused = feed_->refused();
    stats_.underruns = output_->underruns();
    stats_.clock_correction = placement_->correction();
    stats_.clock_drift = placement_->drift();
    progress_.notify_all();
    // What was made ahead of what fell due lets the next look wait that much longer. A
    // device that holds less of what is due than it did before the program stopped (the
    // server behind PipeWire's plugin plays out its own share of the stream meanwhile,
    // 10 to 12 ms) is looked at that much sooner, so that it holds as much again then:
    // looked at later, it held that much less, and a thread without real-time priority
    // on a loaded machine, woken a little late, found it run dry (120 ms of silence in
    // one song in ten).
    const std::int64_t short_by = std::max<std::int64_t>(0, held_before_stop_ - last_due_queued_);
    const auto ahead = std::chrono::microseconds(
        paused_ ? 0
                : std::max<std::int64_t>(0, feed_->made() - due - short_by) * 1000000 / wave_->sample_rate());
    const auto wait = std::min<std::chrono::microseconds>(
        pacing_->NextTick() + ahead -
            std::chrono::duration_cast<std::chrono::microseconds>(steady_clock::now() - now_steady),
        kLongestWait);
    wake_at_ = steady_clock::now() + wait;
    wake_.wait_for(lock, wait, [&] { return quit_ || lost_; });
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

void EmulatedSpeaker::Engine::NoChangeBefore(SongTime at) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (at <= no_change_before_) return;
  no_change_before_ = at;
  // The stream waits at the change just given: it is made on at once, so that the device
  // never comes to hold less than it did while the record played, however late this
  // thread would have looked next.
  if (at_horizon_) wake_.notify_all();
}

std::int64_t EmulatedSpeaker::Engine::AheadOf(std::int64_t due) {
  // Once a jump is learned the changes move by it, maybe onto samples already made: so
  // while it is, nothing is made ahead.
  if (placement_->relearning()) {
    at_horizon_ = false;
    return due;
  }
  // A change at no_change_before_ still lands on its sample: the wave reaches back
  // from what it has made.
  const std::int64_t rate = wave_->sample_rate();
  const std::int64_t horizon = placement_->SampleOf(no_change_before_) - SquareWave::kEdgeHalfWidth - 1 -
                               rate * kShortOfTheChange.count() / 1000;
  const std::int64_t room = static_cast<std::int64_t>(output_->capacity()) - last_queued_ -
                            static_cast<std::int64_t>(output_->period());
  const std::int64_t most =
      std::min(due + rate * kMakeAhead.count() / 1000, feed_->made() + std::max<std::int64_t>(0, room));
  at_horizon_ = horizon < most;
  return std::max(due, std::min(horizon, most));
}

void EmulatedSpeaker::Engine::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Timed by the song's clock, which stands still while the program is stopped.
  const SongTime now = clock_.Now();
  const SongTime deadline =
      now + std::clamp<SongTime>(last_at_ - now, SongTime{0}, kDrainAhead) + kRenderDelay + kDrainSlack;
  // The device still answers, and has yet to play the song's end.
  const auto awaited = [&] {
    return running_.load() && !lost_ && !(changes_.empty() && heard_ >= drain_target_);
  };
  while (awaited() && clock_.Now() < deadline) {
    CheckAnswering();
    // The song's last sound is awaited: a device that takes nothing now holds everyone up.
    if (!paused_ && stall_watch_.stalled_for() >= kCallPatience) GiveUp(name_ + " did not answer");
    progress_.wait_for(lock, kLookEvery);
  }
  // Still awaited when the wait is over: each call may have answered in time while the
  // device played nothing, and its closing, waited for otherwise, would hold the end up
  // further.
  if (awaited()) GiveUp(name_ + " did not answer");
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
  if (call_watch_.Overdue(steady_clock::now(), kCallPatience)) GiveUp(name_ + " did not answer");
}

void EmulatedSpeaker::Engine::TakeChanges() {
  for (const Change& change : changes_) placement_->Place(change.at, change.divisor, *wave_);
  changes_.clear();
  drain_target_ = placement_->drain_target();
  stats_.late_changes = placement_->late_changes();
}

bool EmulatedSpeaker::Engine::LetGoWhatIsTooLate(std::int64_t target, steady_clock::time_point now) {
  const std::int64_t rate = wave_->sample_rate();
  // What a tick on time brings, and the pacing's slack over it.
  const std::int64_t usual = rate * (pacing_->tick().count() + Pacing::kSlack.count() * 1000) / 1000000;
  // Due since the stream was last made, as far as the thread woke later than it meant to.
  const auto late = std::max(steady_clock::duration{0}, now - wake_at_);
  const std::int64_t due =
      std::min(target - feed_->made(),
               usual + rate * std::chrono::duration_cast<std::chrono::microseconds>(late).count() / 1000000);
  if (due <= 2 * usual) return false;
  const auto queued = static_cast<std::int64_t>(call_watch_.Run([&] { return output_->Queued(); }));
  const std::int64_t over = queued + due - (last_due_queued_ + usual);
  if (over <= 0) return false;
  feed_->LetGoUpTo(feed_->made() + std::min(over, due - usual));
  if (over <= due - usual) return false;
  call_watch_.Run([&] { output_->Discard(); });
  return true;
}

std::size_t EmulatedSpeaker::Engine::LookAtDevice(SongTime now, steady_clock::time_point now_steady,
                                                  bool resuming, std::int64_t due) {
  const std::size_t queued = call_watch_.Run([&] { return output_->Queued(); });
  // Timed once the answer is in: one timed late makes the device seem behind, never
  // ahead, which its clock allows for.
  const SongTime at = now + (steady_clock::now() - now_steady);
  const unsigned starts = output_->starts();
  // Gone on after the program was stopped, the device's place in the stream has moved by
  // what it played meanwhile, and maybe a new cushion: the sound goes on from where it
  // stopped. Started afresh otherwise, behind a new cushion: the song stays on its clock.
  if (resuming) {
    placement_->Rebase();
  } else if (starts != starts_seen_) {
    placement_->Relearn();
    held_before_stop_ = 0;  // it holds its cushion anew
  }
  starts_seen_ = starts;
  if (starts != 0)
    placement_->Observe(at, std::min(due, feed_->taken_end() - static_cast<std::int64_t>(queued)));
  last_queued_ = static_cast<std::int64_t>(queued);
  last_due_queued_ = last_queued_ - std::max<std::int64_t>(0, feed_->made() - due);
  return queued;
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

void EmulatedSpeaker::NoChangeBefore(SongTime at) { engine_->NoChangeBefore(at); }

void EmulatedSpeaker::Sound(std::uint16_t frequency, SongTime at) {
  engine_->Add(at, ToneDivisor(frequency));
}

void EmulatedSpeaker::ToneStop(SongTime at) { engine_->Add(at, 0); }

void EmulatedSpeaker::Drain() { engine_->Drain(); }

void EmulatedSpeaker::Mute() { engine_->Mute(); }

void EmulatedSpeaker::Resume() { engine_->Resume(); }

EmulatedSpeaker::Stats EmulatedSpeaker::stats() { return engine_->stats(thread_); }

}  // namespace songs
