#include "tests/support/pcm_output_memory.h"

#include <thread>

namespace songs {

std::size_t MemoryPcmOutput::Write(const std::int16_t* samples, std::size_t count,
                                   std::chrono::milliseconds patience) {
  if (tape_->stuck_.load()) {
    std::this_thread::sleep_for(patience);
    return 0;
  }
  std::lock_guard<std::mutex> lock(tape_->mutex_);
  tape_->samples_.insert(tape_->samples_.end(), samples, samples + count);
  return count;
}

std::vector<std::int16_t> MemoryPcmOutput::Tape::samples() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_;
}

}  // namespace songs
