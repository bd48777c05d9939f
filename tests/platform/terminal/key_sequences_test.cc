// The table of keys without a character: each row is a key of its own, and
// the decoder reaches it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/key_decoder.h"

namespace songs {
namespace {

// Printable bytes of |bytes|, for a failure's message.
std::string Shown(std::string_view bytes) {
  std::string shown;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    shown += byte == 0x1b  ? std::string("ESC ")
             : byte < 0x20 ? "\\x" + std::to_string(byte) + " "
                           : std::string(1, c);
  }
  return shown;
}

TEST(KeySequencesTest, EachRowDecodesToItsScanCode) {
  ASSERT_FALSE(KeySequences().empty());
  for (const KeySequence& key : KeySequences()) {
    KeyDecoder decoder;
    for (const char byte : key.bytes) decoder.Feed(byte, KeyTime(0));
    decoder.Settle(kEscDelay);
    std::vector<KeyCode> codes;
    while (decoder.HasCode()) codes.push_back(decoder.TakeCode());
    EXPECT_EQ(codes, (std::vector<KeyCode>{0, key.scan})) << Shown(key.bytes);
    EXPECT_FALSE(decoder.Pending()) << Shown(key.bytes);
  }
}

TEST(KeySequencesTest, NoTwoRowsHoldTheSameBytes) {
  std::set<std::string_view> seen;
  for (const KeySequence& key : KeySequences())
    EXPECT_TRUE(seen.insert(key.bytes).second) << Shown(key.bytes) << " is in the table twice";
}

}  // namespace
}  // namespace songs
