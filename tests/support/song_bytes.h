// Song files for tests, written byte for byte.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

namespace songs::testing {

/// The song file's bytes for (frequency, duration in ms) records: each field
/// 16 bits, low byte first.
inline std::string Song(std::initializer_list<std::pair<int, int>> records) {
  std::string bytes;
  for (auto [frequency, duration] : records)
    for (int word : {frequency, duration}) {
      bytes += static_cast<char>(word & 0xFF);
      bytes += static_cast<char>((word >> 8) & 0xFF);
    }
  return bytes;
}

}  // namespace songs::testing
