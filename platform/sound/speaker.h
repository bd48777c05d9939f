// The PC speaker, as the player drives it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/clock.h"

namespace songs {

/// The PC timer's input clock; a tone's period is (kTimerHz div frequency) of its cycles.
inline constexpr std::uint32_t kTimerHz = 1193181;

/// The lowest frequency that sounds; a tone start of 18 Hz or less changes nothing.
inline constexpr std::uint16_t kLowestTone = 19;

/// The timer divisor of a tone of |frequency| Hz (19 or more).
constexpr std::uint32_t ToneDivisor(std::uint16_t frequency) { return kTimerHz / frequency; }

/// Told, once, why a speaker that was sounding has been given up; it is silent from then on.
using SoundLossReport = std::function<void(const std::string& why)>;

class Speaker {
 public:
  virtual ~Speaker() = default;

  /// Sounds, or changes without a gap to, the square wave of ToneDivisor(frequency)
  /// timer cycles, from song time |at|; a frequency of 18 or less changes nothing.
  virtual void ToneStart(std::uint16_t frequency, SongTime at) = 0;
  /// Silences the speaker from song time |at|.
  virtual void ToneStop(SongTime at) = 0;
  /// Nothing changes before song time |at| unless the song is cut short (a ToneStop
  /// given earlier, Mute): a speaker that makes its sound ahead may make it up to there.
  virtual void NoChangeBefore(SongTime /*at*/) {}
  /// Lets everything up to the last change reach the listener, bounded in time.
  virtual void Drain() = 0;
  /// Stops the sound where the song has got to: at once, or, where the sound lags
  /// behind the song's clock, once what is on its way has been heard. Returns at once.
  virtual void Mute() = 0;
  /// Goes on from where Mute stopped the sound: nothing is skipped or heard twice.
  virtual void Resume() = 0;
};

/// A speaker that sounds real tones: a start of 18 Hz or less never reaches it.
class ToneSpeaker : public Speaker {
 public:
  void ToneStart(std::uint16_t frequency, SongTime at) final {
    if (frequency >= kLowestTone) Sound(frequency, at);
  }

 protected:
  /// Sounds, or changes without a gap to, the tone of |frequency| Hz (kLowestTone or more)
  /// from song time |at|.
  virtual void Sound(std::uint16_t frequency, SongTime at) = 0;
};

}  // namespace songs
