/*
 * Cuts blank-separated words out of a text, capitalises ASCII letters without regard to locale,
 * and parses signed decimal or $hex numbers, keeping no state between calls.
 */
#include "converter/text.h"

namespace songs {

std::string UpperCase(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) result += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return result;
}

std::string ExtractWord(std::uint8_t n, std::string_view text) {
  // Word k starts at a non-blank that follows a blank (or the start) and runs
  // to the next blank.
  std::uint8_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    // Trailing blanks end the search here, so they never count as an empty word.
    if (i == text.size()) break;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (++count == n) return std::string(text.substr(start, i - start));
  }
  return {};
}

namespace {

int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

ParsedNumber ParseNumber(std::string_view word) {
  bool negative = false;
  if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
    negative = word[0] == '-';
    word.remove_prefix(1);
  }
  const bool hex = !word.empty() && word[0] == '$';
  if (hex) word.remove_prefix(1);
  // Catches an empty word and also a bare sign, "$" or "-$".
  if (word.empty()) return {};

  const std::uint64_t limit = hex ? 0xFFFFFFFFULL : 2147483647ULL;
  const std::uint64_t base = hex ? 16 : 10;
  std::uint64_t magnitude = 0;
  for (char c : word) {
    const int digit = DigitValue(c, hex);
    if (digit < 0) return {};
    magnitude = magnitude * base + static_cast<std::uint64_t>(digit);
    // Checking after every digit keeps the 64-bit product from wrapping, however long the word is.
    if (magnitude > limit) return {};
  }
  std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
  // Unsigned negation is defined for every value: "-$FFFFFFFF" gives 1, and "-$80000000" gives the
  // minimum, which decimal "-2147483648" cannot reach because its magnitude exceeds the limit.
  if (negative) bits = 0U - bits;
  return {static_cast<std::int32_t>(bits), true};
}

}  // namespace songs
