// A PCM device in memory, for tests: it takes every sample at once, as ALSA's
// null device does, and keeps them on a tape that outlives it. It can be made
// to fail as devices do: taking nothing, at once or slowly, failing for good, or
// not answering.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sound/pcm_output.h"

namespace songs {

class MemoryPcmOutput : public PcmOutput {
 public:
  /// How the device fails, if it does.
  enum class Fault {
    kNone,
    kStuck,         ///< each write waits out its patience and takes nothing
    kSlow,          ///< each write takes nothing, and returns only after kSlowCall
    kFailed,        ///< the device has failed for good: it takes nothing and says why
    kNotAnswering,  ///< a write does not return until the fault is cleared
  };

  /// How long a write takes under kSlow: longer than the engine counts between two looks,
  /// shorter than it waits on one call.
  static constexpr std::chrono::milliseconds kSlowCall{120};

  /// What the device was given, and how it fails.
  class Tape {
   public:
    /// Every sample taken so far.
    std::vector<std::int16_t> samples() const;
    /// The fault from now on.
    void set_fault(Fault fault);

   private:
    friend class MemoryPcmOutput;
    mutable std::mutex mutex_;
    std::condition_variable cleared_;
    std::vector<std::int16_t> samples_;
    Fault fault_ = Fault::kNone;
  };

  explicit MemoryPcmOutput(std::shared_ptr<Tape> tape, std::uint32_t rate = 48000)
      : tape_(std::move(tape)), rate_(rate) {}

  std::uint32_t rate() const override { return rate_; }
  std::size_t period() const override { return rate_ / 200; }
  std::size_t capacity() const override { return rate_; }
  std::size_t Write(const std::int16_t* samples, std::size_t count,
                    std::chrono::milliseconds patience) override;
  std::size_t Queued() override { return 0; }
  void Discard() override {}
  unsigned underruns() const override { return 0; }
  unsigned starts() const override { return 1; }
  std::string failure() const override;

 private:
  const std::shared_ptr<Tape> tape_;
  const std::uint32_t rate_;
};

}  // namespace songs
