// Where the sound card speaker's samples go: a PCM playback device taking
// 16-bit mono samples.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace songs {

class PcmOutput {
 public:
  virtual ~PcmOutput() = default;

  /// Samples a second that the device plays.
  virtual std::uint32_t rate() const = 0;
  /// How many samples the device takes at a time, as it reports them: the render
  /// thread hands them over at least twice as often.
  virtual std::size_t period() const = 0;
  /// The most samples the device holds at once: a write of more waits for room.
  virtual std::size_t capacity() const = 0;
  /// Queues |count| samples behind those given before, waiting at most |patience| for
  /// room; gives how many it took. After an underrun or Discard the device starts afresh.
  virtual std::size_t Write(const std::int16_t* samples, std::size_t count,
                            std::chrono::milliseconds patience) = 0;
  /// Starts the device now on its cushion and |lead| samples of silence more.
  // The samples given |lead| samples' time later find it holding its cushion. A device
  // that needs no start ahead does nothing. Also after Discard, to start afresh ahead.
  virtual void StartAhead(std::size_t /*lead*/) {}
  /// How many of the samples given the listener has not heard yet.
  virtual std::size_t Queued() = 0;
  /// Drops every queued sample, silencing the device at once.
  virtual void Discard() = 0;
  /// How many underruns the device has had and recovered from.
  virtual unsigned underruns() const = 0;
  /// How many times the device has started, after an underrun or Discard as at first:
  /// each start puts a cushion of silence of its own before the samples that follow.
  virtual unsigned starts() const = 0;
  /// Empty while the device works; once it has failed for good (each start afresh
  /// fails at once), why, in a few words.
  virtual std::string failure() const { return {}; }
};

}  // namespace songs
