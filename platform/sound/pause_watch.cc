#include "platform/sound/pause_watch.h"

namespace songs {

void PauseWatch::Resume() {
  // Counted before the mute is lifted: a look that finds the sound no longer muted
  // then finds the resume too.
  resumes_.fetch_add(1);
  muted_.store(false);
}

PauseWatch::State PauseWatch::Look() {
  if (muted_.load()) return State::kMuted;
  const std::uint64_t resumes = resumes_.load();
  if (resumes == resumes_seen_) return State::kPlaying;
  resumes_seen_ = resumes;
  return State::kGoingOn;
}

}  // namespace songs
