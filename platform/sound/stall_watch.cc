#include "platform/sound/stall_watch.h"

#include <algorithm>

namespace songs {

void StallWatch::Look(std::int64_t position, bool fresh, TimePoint now) {
  if (position != position_ || fresh)
    stalled_for_ = std::chrono::microseconds{0};
  else
    stalled_for_ += std::min<std::chrono::microseconds>(
        std::chrono::duration_cast<std::chrono::microseconds>(now - looked_at_), kLongestLook);
  position_ = position;
  looked_at_ = now;
}

}  // namespace songs
