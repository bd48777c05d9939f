// A PCM device in memory, for tests: it takes every sample at once, as ALSA's
// null device does, and keeps them; it can be made to refuse samples, as a
// stuck device would.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/pcm_output.h"

namespace songs {

class MemoryPcmOutput : public PcmOutput {
 public:
  explicit MemoryPcmOutput(std::uint32_t rate = 48000) : rate_(rate) {}

  std::uint32_t rate() const override { return rate_; }
  std::size_t Write(const std::int16_t* samples, std::size_t count,
                    std::chrono::milliseconds patience) override;
  std::size_t Queued() override { return 0; }
  void Discard() override { discards_.fetch_add(1); }
  unsigned underruns() const override { return 0; }

  /// Every sample taken so far.
  std::vector<std::int16_t> samples() const;
  /// How many times Discard was called.
  int discards() const { return discards_.load(); }
  /// While stuck, Write waits out its patience and takes nothing.
  void set_stuck(bool stuck) { stuck_.store(stuck); }

 private:
  const std::uint32_t rate_;
  mutable std::mutex mutex_;
  std::vector<std::int16_t> samples_;
  std::atomic<int> discards_{0};
  std::atomic<bool> stuck_{false};
};

}  // namespace songs
