// Text helpers of the converter: pure functions on texts of bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace songs {

/// |text| with each small letter a to z made a capital; every other byte unchanged.
std::string UpperCase(std::string_view text);

/// The |n|-th word of |text| (counted from 1), as it stands; empty when |text| has
/// fewer words, and for n = 0. Words are separated by blanks (code 32) only.
std::string ExtractWord(std::uint8_t n, std::string_view text);

/// The outcome of ParseNumber: |value| is 0 when |ok| is false.
struct ParsedNumber {
  std::int32_t value = 0;
  bool ok = false;
};

/// Converts a whole word of the form [+|-](decimal digits | $hex digits).
/// Decimal digits may not exceed 2147483647, hex digits FFFFFFFF; "-" negates
/// in 32-bit two's complement.
ParsedNumber ParseNumber(std::string_view word);

}  // namespace songs
