/*
 * Stores written samples on a shared tape unless the tape's fault says otherwise; the tape's mutex
 * guards both, so a test can change the fault while another thread writes.
 */
#include "tests/support/pcm_output_memory.h"

#include <algorithm>
#include <thread>

namespace songs {

std::size_t MemoryPcmOutput::Write(const std::int16_t* samples, std::size_t count,
                                   std::chrono::milliseconds patience) {
  std::unique_lock<std::mutex> lock(tape_->mutex_);
  // The wait releases the mutex, so set_fault can get in; the fault found on waking is then
  // handled below.
  tape_->cleared_.wait(lock, [&] { return tape_->fault_ != Fault::kNotAnswering; });
  if (tape_->fault_ == Fault::kStuck || tape_->fault_ == Fault::kSlow) {
    const auto wait = tape_->fault_ == Fault::kSlow ? kSlowCall : patience;
    // Sleeping without the lock lets others use the tape meanwhile.
    lock.unlock();
    std::this_thread::sleep_for(wait);
    return 0;
  }
  if (tape_->fault_ == Fault::kFailed) return 0;
  tape_->samples_.insert(tape_->samples_.end(), samples, samples + count);
  return count;
}

std::string MemoryPcmOutput::failure() const {
  std::lock_guard<std::mutex> lock(tape_->mutex_);
  return tape_->fault_ == Fault::kFailed ? "failed for good" : "";
}

void MemoryPcmOutput::Tape::set_fault(Fault fault) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = fault;
  }
  cleared_.notify_all();
}

std::vector<std::int16_t> MemoryPcmOutput::Tape::samples() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_;
}

}  // namespace songs
