/*
 * Gathers samples in a vector under a mutex, so one thread can write while another copies them
 * out.
 */
#include "platform/pcm_output_memory.h"

#include <thread>

namespace songs {

std::size_t MemoryPcmOutput::Write(const std::int16_t* samples, std::size_t count,
                                   std::chrono::milliseconds patience) {
  // Looked at before the lock, so that samples() need not wait out the sleep.
  if (stuck_.load()) {
    std::this_thread::sleep_for(patience);
    return 0;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  samples_.insert(samples_.end(), samples, samples + count);
  return count;
}

std::vector<std::int16_t> MemoryPcmOutput::samples() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_;
}

}  // namespace songs
