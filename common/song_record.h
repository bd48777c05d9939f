// One event of a tune, as a song file stores it.
#pragma once

#include <cstdint>

namespace songs {

/// A song file is these records back to back, 4 bytes each, both fields
/// little-endian: Frequency at byte 4k, Duration at byte 4k+2. No header.
struct SongRecord {
  std::uint16_t Frequency = 0;  ///< hertz; 0 for a wait
  std::uint16_t Duration = 0;   ///< milliseconds
};

}  // namespace songs
