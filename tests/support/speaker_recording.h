// A speaker for tests: it sounds nothing and writes down every call, with the
// song time it was given and the moment it was made.
#pragma once

#include <string_view>
#include <vector>

#include "platform/sound/speaker.h"

namespace songs {

/// One call a RecordingSpeaker received.
struct SpeakerEvent {
  enum Kind { kStart, kStop, kDrain, kMute, kResume } kind;
  std::uint16_t frequency;  ///< kStart only
  SongTime at;              ///< the song time given: kStart and kStop only
  SongTime called;          ///< the monotonic clock when the call was made

  bool operator==(const SpeakerEvent&) const = default;
};

/// Writes each call as one line to the open file |fd| at once, in a single
/// write, so that the record is whole even when the process is killed right
/// after.
class RecordingSpeaker : public Speaker {
 public:
  explicit RecordingSpeaker(int fd) : fd_(fd) {}

  void ToneStart(std::uint16_t frequency, SongTime at) override;
  void ToneStop(SongTime at) override;
  void Drain() override;
  void Mute() override;
  void Resume() override;

 private:
  void Note(SpeakerEvent::Kind kind, std::uint16_t frequency, SongTime at) noexcept;

  int fd_;
};

/// The events of a recording, in order; a broken last line is left out.
std::vector<SpeakerEvent> ParseSpeakerRecording(std::string_view text);

}  // namespace songs
