// Song files for tests, written byte for byte.
#pragma once

#include <string>
#include <vector>

namespace songs::testing {

/// One record of a song file: the frequency in hertz, the duration in ms.
struct Record {
  int frequency;
  int duration;
};

/// The song file's bytes for |records|: each field 16 bits, low byte first.
inline std::string Song(const std::vector<Record>& records) {
  std::string bytes;
  for (const Record& r : records)
    for (int word : {r.frequency, r.duration}) {
      bytes += static_cast<char>(word & 0xFF);
      bytes += static_cast<char>((word >> 8) & 0xFF);
    }
  return bytes;
}

}  // namespace songs::testing
