/*
 * Time between looks adds up while the position stays the same; movement or |fresh| sets the sum
 * to zero.
 */
#include "platform/sound/stall_watch.h"

#include <algorithm>

namespace songs {

std::chrono::microseconds StallWatch::Look(std::int64_t position, bool fresh, TimePoint now) {
  std::chrono::microseconds stood{0};
  // position_ starts at -1, so a first look at 0 counts as movement.
  if (position != position_ || fresh) {
    if (!fresh) stood = stalled_for_;
    stalled_for_ = std::chrono::microseconds{0};
  } else {
    stalled_for_ += std::min<std::chrono::microseconds>(
        std::chrono::duration_cast<std::chrono::microseconds>(now - looked_at_), kLongestLook);
  }
  position_ = position;
  looked_at_ = now;
  return stood;
}

}  // namespace songs
