#include "platform/sound/speaker_alsa.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <vector>

#include "platform/sound/speaker_emulated.h"

namespace songs {
namespace {

constexpr unsigned kWantedRate = 48000;
// The device's buffer, and the part of it the sound is handed over in.
constexpr unsigned kBufferMicroseconds = 60000;
constexpr unsigned kPeriodMicroseconds = 5000;
// What the device holds just after each write, topped up with silence when it
// starts: enough to outlast the render thread's tick and a late wake-up.
constexpr unsigned kCushionMicroseconds = 16000;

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

class AlsaOutput : public PcmOutput {
 public:
  AlsaOutput(snd_pcm_t* pcm, unsigned rate, unsigned channels, snd_pcm_uframes_t cushion)
      : pcm_(pcm), rate_(rate), channels_(channels), cushion_(cushion) {}
  ~AlsaOutput() override {
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
    snd_config_update_free_global();
  }
  AlsaOutput(const AlsaOutput&) = delete;
  AlsaOutput& operator=(const AlsaOutput&) = delete;

  std::uint32_t rate() const override { return rate_; }
  unsigned underruns() const override { return underruns_; }

  std::size_t Write(const std::int16_t* samples, std::size_t count,
                    std::chrono::milliseconds patience) override {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    if (fresh_ && !Start(count, deadline)) return 0;
    frames_.resize(count * channels_);
    for (std::size_t i = 0; i < count; ++i)
      for (unsigned c = 0; c < channels_; ++c) frames_[i * channels_ + c] = samples[i];
    std::size_t done = 0;
    while (done < count) {
      const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, frames_.data() + done * channels_, count - done);
      if (n >= 0) {
        done += static_cast<std::size_t>(n);
      } else if (n == -EAGAIN) {
        if (!WaitForRoom(deadline)) break;
      } else if (n == -EPIPE || n == -ESTRPIPE) {
        // An underrun, or the machine slept: start afresh behind a cushion.
        ++underruns_;
        if (n == -ESTRPIPE) {
          while (snd_pcm_resume(pcm_) == -EAGAIN && std::chrono::steady_clock::now() < deadline)
            snd_pcm_wait(pcm_, 1);
        }
        if (!Start(count - done, deadline)) break;
      } else if (n != -EINTR && snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) {
        fresh_ = true;  // tried again at the next write
        break;
      }
    }
    return done;
  }

  std::size_t Queued() override {
    snd_pcm_sframes_t delay = 0;
    if (fresh_ || snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) return 0;
    return static_cast<std::size_t>(delay);
  }

  void Discard() override {
    snd_pcm_drop(pcm_);
    fresh_ = true;
  }

 private:
  // Readies the device and queues enough silence that, with the |coming| samples,
  // it holds the cushion; false when the device refuses.
  bool Start(std::size_t coming, std::chrono::steady_clock::time_point deadline) {
    if (snd_pcm_state(pcm_) != SND_PCM_STATE_PREPARED && snd_pcm_prepare(pcm_) < 0) {
      fresh_ = true;
      return false;
    }
    fresh_ = false;
    const std::size_t frames = coming < cushion_ ? cushion_ - coming : 0;
    std::vector<std::int16_t> silence(frames * channels_, 0);
    std::size_t done = 0;
    while (done < frames) {
      const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, silence.data() + done * channels_, frames - done);
      if (n >= 0)
        done += static_cast<std::size_t>(n);
      else if (n != -EAGAIN || !WaitForRoom(deadline))
        break;
    }
    return true;
  }

  // Waits for room in the device until |deadline|; false once it has passed.
  bool WaitForRoom(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    snd_pcm_wait(pcm_, static_cast<int>(left.count()));
    return true;
  }

  snd_pcm_t* const pcm_;
  const unsigned rate_;
  const unsigned channels_;
  const snd_pcm_uframes_t cushion_;
  std::vector<std::int16_t> frames_;
  bool fresh_ = true;
  unsigned underruns_ = 0;
};

// Sets |pcm| up for 16-bit samples; gives 0 or ALSA's error code, with the rate and channels taken.
int SetUp(snd_pcm_t* pcm, unsigned* rate, unsigned* channels, snd_pcm_uframes_t* cushion) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  int err = snd_pcm_hw_params_any(pcm, hw);
  if (err >= 0) err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (err >= 0) err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16);
  *channels = 1;
  if (err >= 0) err = snd_pcm_hw_params_set_channels_near(pcm, hw, channels);
  *rate = kWantedRate;
  if (err >= 0) err = snd_pcm_hw_params_set_rate_near(pcm, hw, rate, nullptr);
  unsigned buffer = kBufferMicroseconds, period = kPeriodMicroseconds;
  if (err >= 0) snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer, nullptr);
  if (err >= 0) snd_pcm_hw_params_set_period_time_near(pcm, hw, &period, nullptr);
  if (err >= 0) err = snd_pcm_hw_params(pcm, hw);
  if (err < 0) return err;
  snd_pcm_uframes_t buffer_frames = 0;
  snd_pcm_hw_params_get_buffer_size(hw, &buffer_frames);
  *cushion = std::min<snd_pcm_uframes_t>(
      static_cast<snd_pcm_uframes_t>(*rate) * kCushionMicroseconds / 1000000, buffer_frames / 2);
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  err = snd_pcm_sw_params_current(pcm, sw);
  if (err >= 0) err = snd_pcm_sw_params_set_start_threshold(pcm, sw, *cushion);
  if (err >= 0) err = snd_pcm_sw_params(pcm, sw);
  return err;
}

}  // namespace

std::unique_ptr<PcmOutput> OpenAlsaOutput(const char* name, std::string* why_not) {
  QuietAlsa();
  snd_pcm_t* pcm = nullptr;
  int err = snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (err < 0) {
    snd_config_update_free_global();
    *why_not = std::string("ALSA device \"") + name + "\" will not open (" + snd_strerror(err) + ")";
    return nullptr;
  }
  unsigned rate = 0, channels = 0;
  snd_pcm_uframes_t cushion = 0;
  err = SetUp(pcm, &rate, &channels, &cushion);
  if (err < 0) {
    snd_pcm_close(pcm);
    snd_config_update_free_global();
    *why_not = std::string("ALSA device \"") + name + "\" takes no 16-bit sound (" + snd_strerror(err) + ")";
    return nullptr;
  }
  return std::make_unique<AlsaOutput>(pcm, rate, channels, cushion);
}

std::unique_ptr<Speaker> OpenAlsaSpeaker(Clock& clock, std::string* why_not) {
  auto output = OpenAlsaOutput("default", why_not);
  if (!output) return nullptr;
  return std::make_unique<EmulatedSpeaker>(clock, std::move(output));
}

}  // namespace songs
