// Where the sound card speaker's samples go: a PCM playback device taking
// 16-bit mono samples.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace songs {

class PcmOutput {
 public:
  virtual ~PcmOutput() = default;

  /// Samples a second that the device plays.
  virtual std::uint32_t rate() const = 0;
  /// Queues |count| samples behind those given before, waiting at most |patience| for
  /// room; gives how many it took. After an underrun or Discard the device starts afresh.
  virtual std::size_t Write(const std::int16_t* samples, std::size_t count,
                            std::chrono::milliseconds patience) = 0;
  /// How many of the samples given the listener has not heard yet.
  virtual std::size_t Queued() = 0;
  /// Drops every queued sample, silencing the device at once.
  virtual void Discard() = 0;
  /// How many underruns the device has had and recovered from.
  virtual unsigned underruns() const = 0;
};

}  // namespace songs
