// The watch on calls into a sound library: the render thread marks each call
// while it runs, and the program's thread, looking now and then, sees one that
// has not returned. A call can block for good (a sound server stopped, a FIFO
// no one reads); the song must not wait for it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace songs {

class CallWatch {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  /// Runs |call|, marked as under way while it runs; gives what it gives.
  template <typename Call>
  auto Run(Call&& call) {
    in_call_.store(calls_.fetch_add(1) + 1);
    struct Unmark {
      std::atomic<std::uint64_t>& in_call;
      ~Unmark() { in_call.store(0); }
    } unmark{in_call_};
    return call();
  }

  /// True once one call has been seen under way at two looks |patience| apart, this at |now|.
  // From one thread at a time. A call that ends at once after the program was stopped
  // mid-call is no fault, for a look then sees it gone.
  bool Overdue(TimePoint now, std::chrono::milliseconds patience);

 private:
  std::atomic<std::uint64_t> calls_{0};
  std::atomic<std::uint64_t> in_call_{0};  // the call under way, 0 for none
  // The looking thread's own.
  std::uint64_t seen_call_ = 0;  // the call the last look found under way...
  TimePoint seen_at_;            // ...and when
};

}  // namespace songs
