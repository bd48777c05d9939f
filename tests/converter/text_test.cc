// The converter's text helpers, as tables of cases.
#include "converter/text.h"

#include <gtest/gtest.h>

#include <string>

namespace songs {
namespace {

// Only the 26 letters a to z may change. The characters next to the ranges catch a bound that is
// off by one, and the bytes from 0x80 up, which are negative where char is signed, must come back
// as they were.
TEST(UpperCaseTest, CapitalisesOnlyTheSmallLettersAtoZ) {
  struct Case {
    std::string text, upper;
  } cases[] = {
      {"", ""},
      {"c:\\songs\\tune.txt", "C:\\SONGS\\TUNE.TXT"},
      {"tOnE", "TONE"},
      {"az AZ 09 `{@[", "AZ AZ 09 `{@["},  // the neighbours of a-z and A-Z stay
      {"\t\r\x01 \x80\xE4\xFF", "\t\r\x01 \x80\xE4\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(UpperCase(c.text), c.upper) << c.text;
}

// Words are counted from 1. Number 0 and numbers past the last word give an empty string and not
// an error, so a caller can ask for a word without counting them first.
TEST(ExtractWordTest, FindsWordsBetweenBlanksOnly) {
  struct Case {
    std::string text;
    int n;
    std::string word;
  } cases[] = {
      {"  TONE   440  50 ", 1, "TONE"},
      {"  TONE   440  50 ", 2, "440"},
      {"  TONE   440  50 ", 3, "50"},
      {"  TONE   440  50 ", 4, ""},
      {"  TONE   440  50 ", 0, ""},
      {"", 1, ""},
      {"     ", 1, ""},
      {"TONE\t440", 1, "TONE\t440"},  // a tab separates nothing
      {"TONE\t440", 2, ""},
      {" \tTONE 1", 1, "\tTONE"},
      {" \tTONE 1", 2, "1"},
      {"tone 440", 1, "tone"},  // case kept
      {"a", 1, "a"},
      {"a b", 2, "b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExtractWord(static_cast<std::uint8_t>(c.n), c.text), c.word) << '"' << c.text << "\" " << c.n;
}

TEST(ExtractWordTest, HandlesTheLongestLines) {
  // 255 characters is the most that songc keeps of a line, and also the highest word number that
  // fits the 8-bit argument.
  const std::string solid(255, 'x');
  EXPECT_EQ(ExtractWord(1, solid), solid);
  EXPECT_EQ(ExtractWord(2, solid), "");

  std::string letters;  // 128 single letters, single blanks between
  // No blank goes before the first letter, so 128 letters and 127 blanks make exactly 255
  // characters, the most words such a line can hold.
  for (int i = 0; i < 128; ++i) letters += std::string(i ? " " : "") + static_cast<char>('a' + i % 26);
  ASSERT_EQ(letters.size(), 255u);
  EXPECT_EQ(ExtractWord(1, letters), "a");
  // The last letter has index 127, and 127 % 26 is 23, an 'x'.
  EXPECT_EQ(ExtractWord(128, letters), std::string(1, static_cast<char>('a' + 127 % 26)));
  EXPECT_EQ(ExtractWord(129, letters), "");
  EXPECT_EQ(ExtractWord(255, letters), "");
}

// Decimal digits must fit 31 bits before the sign is applied, so -2147483648 is refused.
// Hexadecimal digits may fill all 32 bits and are read as a signed pattern: $FFFFFFFF is -1.
TEST(ParseNumberTest, AcceptsDecimalAndDollarHexWithASign) {
  struct Case {
    std::string word;
    bool ok;
    std::int32_t value;
  } cases[] = {
      {"440", true, 440},
      {"+25", true, 25},
      {"-1", true, -1},
      {"0", true, 0},
      {"007", true, 7},
      {"70000", true, 70000},
      {"$1B8", true, 440},
      {"$1b8", true, 440},
      {"-$10", true, -16},
      {"+$ff", true, 255},
      {"2147483647", true, 2147483647},
      {"-2147483647", true, -2147483647},
      {"2147483648", false, 0},
      {"-2147483648", false, 0},
      {"99999999999999999999", false, 0},
      {"$FFFFFFFF", true, -1},
      {"$00000000FFFFFFFF", true, -1},  // leading zeros do not count
      {"$100000000", false, 0},
      {"-$80000000", true, INT32_MIN},
      {"12x", false, 0},
      {"1.5", false, 0},
      {"0x10", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"+-1", false, 0},
      {"$-1", false, 0},
      {"$G", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"-$", false, 0},
  };
  for (const auto& c : cases) {
    const ParsedNumber parsed = ParseNumber(c.word);
    EXPECT_EQ(parsed.ok, c.ok) << c.word;
    // Checked for refused words too: their value must be 0, not the part read before the fault,
    // such as the 12 of "12x".
    EXPECT_EQ(parsed.value, c.value) << c.word;
  }
}

}  // namespace
}  // namespace songs
