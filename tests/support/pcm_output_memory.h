// A PCM device in memory, for tests: it takes every sample at once, as ALSA's
// null device does, and keeps them on a tape that outlives it; it can be made
// to refuse samples, as a stuck device would.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sound/pcm_output.h"

namespace songs {

class MemoryPcmOutput : public PcmOutput {
 public:
  /// What the device was given and told.
  class Tape {
   public:
    /// Every sample taken so far.
    std::vector<std::int16_t> samples() const;
    /// How many times the device was told to drop what it held.
    int discards() const { return discards_.load(); }
    /// While stuck, the device waits out each write's patience and takes nothing.
    void set_stuck(bool stuck) { stuck_.store(stuck); }

   private:
    friend class MemoryPcmOutput;
    mutable std::mutex mutex_;
    std::vector<std::int16_t> samples_;
    std::atomic<int> discards_{0};
    std::atomic<bool> stuck_{false};
  };

  explicit MemoryPcmOutput(std::shared_ptr<Tape> tape, std::uint32_t rate = 48000)
      : tape_(std::move(tape)), rate_(rate) {}

  std::uint32_t rate() const override { return rate_; }
  std::size_t Write(const std::int16_t* samples, std::size_t count,
                    std::chrono::milliseconds patience) override;
  std::size_t Queued() override { return 0; }
  void Discard() override { tape_->discards_.fetch_add(1); }
  unsigned underruns() const override { return 0; }

 private:
  const std::shared_ptr<Tape> tape_;
  const std::uint32_t rate_;
};

}  // namespace songs
