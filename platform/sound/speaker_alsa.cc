#include "platform/sound/speaker_alsa.h"

#include <alsa/asoundlib.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/sound/speaker_emulated.h"
#include "platform/standard_error.h"

namespace songs {
namespace {

using std::chrono::steady_clock;

constexpr unsigned kWantedRate = 48000;
// The device's buffer: room for the deepest cushion a sound server needs. It is
// never filled beyond the cushion, so it adds no delay.
constexpr unsigned kBufferMicroseconds = 150000;
// The part of it the sound is handed over in. A sound server's plugin passes the
// server a few periods per cycle of its graph at most: at cycles of 2048 samples
// (42.7 ms), periods under about 7 ms leave gaps. A card takes them as they come.
constexpr unsigned kServerPeriodMicroseconds = 10000;
// PipeWire runs its graph in cycles as short as its clients wake for (a wake-up every
// 10 ms: cycles of 5.3 ms), and its plugin's thread in this program that misses a cycle
// leaves a gap of one. Without real-time priority (an ordinary user, mostly) no thread
// answers within 5 ms every time on a busy machine: one song in twenty had such a gap.
// There the plugin wakes every 15 ms at the soonest (cycles of 10.7 ms), and the sound
// comes some 5 ms later. PulseAudio's plugin does not run its server's cycles, and,
// told to wake so seldom, lost its stream after its server had stopped for 3 s.
constexpr unsigned kServerWakeWithoutRealTimeMicroseconds = 15000;
constexpr unsigned kCardPeriodMicroseconds = 5000;
// The cushion holds, beyond the most the device takes at once and a period for the
// render thread's tick, this much for a late wake-up.
constexpr unsigned kWakeMarginMicroseconds = 5000;
// A sound server is started on this much silence, to see how much it takes at once...
constexpr unsigned kProbeMicroseconds = 100000;
// ...within this long, the pieces of one take coming at most this far apart.
constexpr std::chrono::milliseconds kProbePatience{150};
constexpr std::chrono::milliseconds kPieceGap{3};
// How long the start ahead of the first samples may wait for room.
constexpr std::chrono::milliseconds kStartPatience{10};
// Starts afresh that fail at once, in a row, after which the device has failed for good;
constexpr int kMostFailedStarts = 3;
// and as many underruns as this within a second.
constexpr int kMostUnderrunsASecond = 10;

// ALSA writes its complaints to standard error; the song tools keep them off the
// terminal and say what matters in their own words.
void IgnoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

void QuietAlsa() {
  static const bool quiet = [] {
    snd_lib_error_set_handler(&IgnoreAlsaMessage);
    return true;
  }();
  (void)quiet;
}

snd_pcm_uframes_t Frames(unsigned rate, unsigned microseconds) {
  return static_cast<snd_pcm_uframes_t>(std::uint64_t{rate} * microseconds / 1000000);
}

// What SetUp settled with the device.
struct Setup {
  unsigned rate = 0;
  unsigned channels = 0;
  snd_pcm_uframes_t buffer = 0;
  snd_pcm_uframes_t period = 0;
};

class AlsaOutput : public PcmOutput {
 public:
  AlsaOutput(std::unique_ptr<QuietStandardError> quiet, snd_pcm_t* pcm, const Setup& setup,
             snd_pcm_uframes_t take)
      : quiet_(std::move(quiet)),
        pcm_(pcm),
        server_(snd_pcm_type(pcm) == SND_PCM_TYPE_IOPLUG),
        setup_(setup),
        most_cushion_(setup.buffer - setup.period),
        take_(std::max(take, setup.period)) {}
  // ALSA's configuration, and the plugins it loaded, stay for the program's life: a
  // sound server's plugin may keep what it allocated until then.
  ~AlsaOutput() override {
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
  }
  AlsaOutput(const AlsaOutput&) = delete;
  AlsaOutput& operator=(const AlsaOutput&) = delete;

  std::uint32_t rate() const override { return setup_.rate; }
  std::size_t period() const override { return setup_.period; }
  std::size_t capacity() const override { return setup_.buffer; }
  unsigned underruns() const override { return underruns_; }
  unsigned starts() const override { return starts_; }
  std::string failure() const override { return failure_; }

  std::size_t Write(const std::int16_t* samples, std::size_t count,
                    std::chrono::milliseconds patience) override {
    if (!failure_.empty()) return 0;
    const auto deadline = steady_clock::now() + patience;
    if (fresh_ && !Start(count, deadline)) return 0;
    const unsigned channels = setup_.channels;
    frames_.resize(count * channels);
    for (std::size_t i = 0; i < count; ++i)
      for (unsigned c = 0; c < channels; ++c) frames_[i * channels + c] = samples[i];
    std::size_t done = 0;
    while (done < count && failure_.empty()) {
      const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, frames_.data() + done * channels, count - done);
      if (n >= 0) {
        done += static_cast<std::size_t>(n);
        given_ += n;
      } else if (n == -EAGAIN) {
        if (!WaitForRoom(deadline)) break;
      } else if (n == -EPIPE || n == -ESTRPIPE) {
        // An underrun, or the machine slept: start afresh behind a cushion, a deeper
        // one, for the device took all it held and more.
        NoteUnderrun();
        if (looked_) take_ = std::max(2 * take_, last_delay_ + given_);
        if (n == -ESTRPIPE) {
          while (snd_pcm_resume(pcm_) == -EAGAIN && steady_clock::now() < deadline) snd_pcm_wait(pcm_, 1);
        }
        fresh_ = true;
        if (!failure_.empty() || !Start(count - done, deadline)) break;
      } else if (n != -EINTR) {
        fresh_ = true;  // tried again at the next write
        NoteFailedStart(static_cast<int>(n));
        break;
      }
    }
    // A cushion shorter than a period has not started the device.
    if (done > 0 && snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_);
    return done;
  }

  void StartAhead(std::size_t lead) override {
    // A sound server's plugin was written to as it opened (FirstTake), and started ahead
    // its server settles on holding less: PulseAudio then ran dry one song in twenty,
    // some 3.6 s in, with a core kept busy. It starts with its first samples; started
    // afresh later (going on after a stop), ahead as a card is.
    if (fresh_ && (!server_ || starts_ > 0)) Start(0, steady_clock::now() + kStartPatience, lead);
  }

  std::size_t Queued() override {
    snd_pcm_sframes_t delay = 0;
    if (fresh_ || snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) return 0;
    // None at all is what a stopped server's plugin says: it tells nothing of what its
    // server takes at once.
    if (delay == 0) return 0;
    // What the device took since the last look: a device that takes more at a time
    // than the cushion allows for gets a deeper one at its next start.
    if (looked_) take_ = std::max<std::int64_t>(take_, last_delay_ + given_ - delay);
    looked_ = true;
    last_delay_ = delay;
    given_ = 0;
    return static_cast<std::size_t>(delay);
  }

  void Discard() override {
    snd_pcm_drop(pcm_);
    fresh_ = true;
  }

 private:
  // Readies the device and queues enough silence that, with the |coming| samples,
  // it holds the cushion, and |lead| more; false when the device refuses.
  bool Start(std::size_t coming, steady_clock::time_point deadline, std::size_t lead = 0) {
    int err = 0;
    if (snd_pcm_state(pcm_) != SND_PCM_STATE_PREPARED) err = snd_pcm_prepare(pcm_);
    const auto cushion = static_cast<std::size_t>(std::min<std::int64_t>(
        take_ + static_cast<std::int64_t>(setup_.period + Frames(setup_.rate, kWakeMarginMicroseconds)),
        static_cast<std::int64_t>(most_cushion_)));
    const std::size_t frames = (coming < cushion ? cushion - coming : 0) + lead;
    std::vector<std::int16_t> silence(frames * setup_.channels, 0);
    std::size_t done = 0;
    while (err >= 0 && done < frames) {
      const snd_pcm_sframes_t n =
          snd_pcm_writei(pcm_, silence.data() + done * setup_.channels, frames - done);
      if (n >= 0)
        done += static_cast<std::size_t>(n);
      else if (n != -EAGAIN)
        err = static_cast<int>(n);
      else if (!WaitForRoom(deadline))
        break;
    }
    if (err < 0) {
      NoteFailedStart(err);
      return false;
    }
    fresh_ = false;
    ++starts_;
    failed_starts_ = 0;
    looked_ = false;
    given_ = 0;
    return true;
  }

  void NoteFailedStart(int err) {
    if (++failed_starts_ >= kMostFailedStarts)
      failure_ = std::string("failed again and again (") + snd_strerror(err) + ")";
  }

  void NoteUnderrun() {
    const auto now = steady_clock::now();
    underrun_times_[underruns_ % kMostUnderrunsASecond] = now;
    ++underruns_;
    if (underruns_ >= kMostUnderrunsASecond &&
        now - underrun_times_[underruns_ % kMostUnderrunsASecond] < std::chrono::seconds(1))
      failure_ = "ran dry again and again";
  }

  // Waits for room in the device until |deadline|; false once it has passed.
  bool WaitForRoom(steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return false;
    snd_pcm_wait(pcm_, static_cast<int>(left.count()));
    return true;
  }

  const std::unique_ptr<QuietStandardError> quiet_;  // first made, last gone
  snd_pcm_t* const pcm_;
  const bool server_;  // a sound server's plugin
  const Setup setup_;
  const snd_pcm_uframes_t most_cushion_;
  std::int64_t take_;  // the most the device has taken at once
  std::vector<std::int16_t> frames_;
  bool fresh_ = true;
  bool looked_ = false;
  std::int64_t last_delay_ = 0;
  std::int64_t given_ = 0;  // samples given since the last look
  int failed_starts_ = 0;
  unsigned underruns_ = 0;
  unsigned starts_ = 0;
  steady_clock::time_point underrun_times_[kMostUnderrunsASecond];
  std::string failure_;
};

// Whether |pcm| is PipeWire's plugin, opened from a thread without real-time priority:
// the plugin's own thread is started from this one, and takes its scheduling. The
// plugin names itself first in what ALSA tells of the device.
bool PipeWireWithoutRealTime(snd_pcm_t* pcm) {
  if (snd_pcm_type(pcm) != SND_PCM_TYPE_IOPLUG || sched_getscheduler(0) == SCHED_FIFO) return false;
  snd_output_t* out = nullptr;
  if (snd_output_buffer_open(&out) < 0) return false;
  char* text = nullptr;
  const bool pipewire = snd_pcm_dump(pcm, out) >= 0 && snd_output_buffer_string(out, &text) > 0 &&
                        std::string_view(text).substr(0, 200).find("PipeWire") != std::string_view::npos;
  snd_output_close(out);
  return pipewire;
}

// Sets |pcm| up for 16-bit samples; gives 0 or ALSA's error code.
int SetUp(snd_pcm_t* pcm, Setup* setup) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  int err = snd_pcm_hw_params_any(pcm, hw);
  if (err >= 0) err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (err >= 0) err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16);
  setup->channels = 1;
  if (err >= 0) err = snd_pcm_hw_params_set_channels_near(pcm, hw, &setup->channels);
  setup->rate = kWantedRate;
  if (err >= 0) err = snd_pcm_hw_params_set_rate_near(pcm, hw, &setup->rate, nullptr);
  unsigned buffer = kBufferMicroseconds;
  unsigned period =
      snd_pcm_type(pcm) == SND_PCM_TYPE_IOPLUG ? kServerPeriodMicroseconds : kCardPeriodMicroseconds;
  if (err >= 0) snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer, nullptr);
  if (err >= 0) snd_pcm_hw_params_set_period_time_near(pcm, hw, &period, nullptr);
  if (err >= 0) err = snd_pcm_hw_params(pcm, hw);
  if (err < 0) return err;
  snd_pcm_hw_params_get_buffer_size(hw, &setup->buffer);
  snd_pcm_hw_params_get_period_size(hw, &setup->period, nullptr);
  if (setup->period == 0 || setup->buffer < 2 * setup->period) return -EINVAL;
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  err = snd_pcm_sw_params_current(pcm, sw);
  // Started once a period is in. A sound server's plugin asks the server for as much
  // before it plays again after running dry, which must not be more.
  if (err >= 0) err = snd_pcm_sw_params_set_start_threshold(pcm, sw, setup->period);
  if (err >= 0 && PipeWireWithoutRealTime(pcm))
    err =
        snd_pcm_sw_params_set_avail_min(pcm, sw, Frames(setup->rate, kServerWakeWithoutRealTimeMicroseconds));
  // What has been played is silenced behind it: a card that runs dry while the program
  // is stopped (Ctrl-Z) plays silence, not old sound, until it notices.
  snd_pcm_uframes_t boundary = 0;
  if (err >= 0 && snd_pcm_sw_params_get_boundary(sw, &boundary) >= 0) {
    snd_pcm_sw_params_set_silence_threshold(pcm, sw, 0);
    snd_pcm_sw_params_set_silence_size(pcm, sw, boundary);
  }
  if (err >= 0) err = snd_pcm_sw_params(pcm, sw);
  return err;
}

// How many samples a sound server takes at a time: started on silence, it takes a
// whole cycle of its graph at once, in one piece or in a few close together. 0 when
// it takes nothing within kProbePatience.
snd_pcm_uframes_t FirstTake(snd_pcm_t* pcm, const Setup& setup) {
  const snd_pcm_uframes_t probe =
      std::min(setup.buffer - setup.period, Frames(setup.rate, kProbeMicroseconds));
  const std::vector<std::int16_t> silence(probe * setup.channels, 0);
  if (snd_pcm_prepare(pcm) < 0) return 0;
  snd_pcm_uframes_t given = 0;
  while (given < probe) {
    const snd_pcm_sframes_t n = snd_pcm_writei(pcm, silence.data() + given * setup.channels, probe - given);
    if (n <= 0) break;
    given += static_cast<snd_pcm_uframes_t>(n);
  }
  snd_pcm_uframes_t take = 0;
  const snd_pcm_sframes_t before = snd_pcm_avail(pcm);
  if (given > 0 && before >= 0) {
    if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm);
    auto deadline = steady_clock::now() + kProbePatience;
    bool taking = false;
    while (steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      const snd_pcm_sframes_t avail = snd_pcm_avail(pcm);
      if (avail < 0) {
        take = given;  // it took more than it was given
        break;
      }
      if (avail > before && !taking) {
        // The rest of the cycle's pieces follow within a moment.
        taking = true;
        deadline = steady_clock::now() + kPieceGap;
      }
      if (taking) take = static_cast<snd_pcm_uframes_t>(avail - before);
    }
  }
  snd_pcm_drop(pcm);
  return take;
}

}  // namespace

std::unique_ptr<PcmOutput> OpenAlsaOutput(const char* name, std::string* why_not) {
  auto quiet = std::make_unique<QuietStandardError>();
  QuietAlsa();
  snd_pcm_t* pcm = nullptr;
  int err = snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (err < 0) {
    *why_not = std::string("ALSA device \"") + name + "\" will not open (" + snd_strerror(err) + ")";
    return nullptr;
  }
  Setup setup;
  err = SetUp(pcm, &setup);
  if (err < 0) {
    snd_pcm_close(pcm);
    *why_not = std::string("ALSA device \"") + name + "\" takes no 16-bit sound (" + snd_strerror(err) + ")";
    return nullptr;
  }
  // A card takes its samples as they come, a period at most at a time.
  const snd_pcm_uframes_t take = snd_pcm_type(pcm) == SND_PCM_TYPE_IOPLUG ? FirstTake(pcm, setup) : 0;
  return std::make_unique<AlsaOutput>(std::move(quiet), pcm, setup, take);
}

std::unique_ptr<Speaker> OpenAlsaSpeaker(Clock& clock, const SoundLossReport& lost, std::string* why_not) {
  return EmulatedSpeaker::Start(
      clock, "ALSA device \"default\"", [](std::string* why) { return OpenAlsaOutput("default", why); }, lost,
      why_not);
}

}  // namespace songs
