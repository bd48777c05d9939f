// A speaker that sounds nothing: the player keeps its timing, dots and keys.
#pragma once

#include "platform/sound/speaker.h"

namespace songs {

class SilentSpeaker : public Speaker {
 public:
  void ToneStart(std::uint16_t, SongTime) override {}
  void ToneStop(SongTime) override {}
  void Drain() override {}
  void Mute() override {}
  void Resume() override {}
};

}  // namespace songs
