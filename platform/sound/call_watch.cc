/*
 * Times a call by comparing call numbers between looks.
 */
#include "platform/sound/call_watch.h"

namespace songs {

bool CallWatch::Overdue(TimePoint now, std::chrono::milliseconds patience) {
  const std::uint64_t call = in_call_.load();
  // A new number restarts the timing, so short calls in a row never add up.
  if (call == 0 || call != seen_call_) {
    seen_call_ = call;
    seen_at_ = now;
    return false;
  }
  return now - seen_at_ >= patience;
}

}  // namespace songs
