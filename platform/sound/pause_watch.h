// The program's stops (Ctrl-Z), as the render thread sees them: the program's
// thread mutes the speaker before it stops and resumes it after, and the render
// thread, looking at each tick, learns of each going on once, even of a stop
// that began and ended between two of its looks (its tick fell asleep before the
// mute and woke after the resume). Missed, such a stop left the device to find
// out for itself that it had run dry meanwhile, and the sound through a sound
// server came back with a silence.
#pragma once

#include <atomic>
#include <cstdint>

namespace songs {

class PauseWatch {
 public:
  enum class State {
    kPlaying,  // neither muted nor gone on since the last look
    kMuted,    // nothing is to be made
    kGoingOn,  // resumed since the last look, whether or not that look saw the mute
  };

  /// From the program's thread: the sound stops where it is.
  void Mute() { muted_.store(true); }
  /// From the program's thread: the sound goes on.
  void Resume();
  /// From the render thread: how things stand since its last look.
  State Look();

 private:
  std::atomic<bool> muted_{false};
  std::atomic<std::uint64_t> resumes_{0};
  std::uint64_t resumes_seen_ = 0;  // the render thread's own
};

}  // namespace songs
