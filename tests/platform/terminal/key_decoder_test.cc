// The key decoder as a table: bytes as the terminal sends them, with the times
// they come, against the key codes of the PC keyboard service.
#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace songs {
namespace {

using std::chrono::milliseconds;

// Bytes that came together, |at| milliseconds in.
struct Typed {
  int at;
  std::string bytes;
};

// Feeds |typed| and lets time run to |until| milliseconds; every code made.
std::vector<KeyCode> Decode(const std::vector<Typed>& typed, int until) {
  KeyDecoder decoder;
  std::vector<KeyCode> codes;
  for (const Typed& t : typed)
    for (char byte : t.bytes) decoder.Feed(byte, milliseconds(t.at));
  decoder.Settle(milliseconds(until));
  while (decoder.HasCode()) codes.push_back(decoder.TakeCode());
  return codes;
}

const std::string kEsc = "\x1b";

// The codes of |bytes| typed as characters, one code each.
std::vector<KeyCode> Characters(const std::string& bytes) {
  return std::vector<KeyCode>(bytes.begin(), bytes.end());
}

TEST(KeyDecoderTest, DecodesKeysAsThePcKeyboardService) {
  struct Case {
    std::string name;
    std::vector<Typed> typed;
    std::vector<KeyCode> codes;
  } cases[] = {
      // Keys with a character give its code.
      {"letter", {{0, "a"}}, {97}},
      {"capital", {{0, "Q"}}, {81}},
      {"Enter", {{0, "\r"}}, {13}},
      {"Ctrl-J", {{0, "\n"}}, {10}},
      {"Tab", {{0, "\t"}}, {9}},
      {"Backspace as DEL", {{0, "\x7f"}}, {8}},
      {"Backspace as BS", {{0, "\b"}}, {8}},
      {"Ctrl-A", {{0, "\x01"}}, {1}},
      {"UTF-8 of two bytes", {{0, "\xc3\xa9"}}, {0xE9}},
      {"UTF-8 of three bytes", {{0, "\xe2\x82\xac"}}, {0x20AC}},
      {"UTF-8 of four bytes", {{0, "\xf0\x9f\x98\x80"}}, {0x1F600}},
      {"UTF-8 over two reads", {{0, "\xe2\x82"}, {10, "\xac"}}, {0x20AC}},
      {"a byte that leads nothing", {{0, "\xe9"}}, {0xE9}},
      {"a lead byte broken off", {{0, "\xc3z"}}, {0xC3, 122}},
      {"an overlong form", {{0, "\xe0\x80\x80"}}, {0xE0, 0x80, 0x80}},
      {"several keys at once", {{0, "ab" + kEsc + "[Ac"}}, {97, 98, 0, 72, 99}},
      // Keys without a character: 0, then the scan code.
      {"Ctrl-Space", {{0, std::string(1, '\0')}}, {0, 3}},
      {"Up", {{0, kEsc + "[A"}}, {0, 72}},
      {"Down", {{0, kEsc + "[B"}}, {0, 80}},
      {"Right", {{0, kEsc + "[C"}}, {0, 77}},
      {"Left", {{0, kEsc + "[D"}}, {0, 75}},
      {"Up, application mode", {{0, kEsc + "OA"}}, {0, 72}},
      {"Ctrl-Up, xterm", {{0, kEsc + "[1;5A"}}, {0, 72}},
      {"Shift-Left, old xterm", {{0, kEsc + "O2D"}}, {0, 75}},
      {"Shift-Up, rxvt", {{0, kEsc + "[a"}}, {0, 72}},
      {"Ctrl-Down, rxvt", {{0, kEsc + "Ob"}}, {0, 80}},
      {"Home, xterm", {{0, kEsc + "[H"}}, {0, 71}},
      {"Home, application mode", {{0, kEsc + "OH"}}, {0, 71}},
      {"Home, VT220", {{0, kEsc + "[1~"}}, {0, 71}},
      {"Home, rxvt", {{0, kEsc + "[7~"}}, {0, 71}},
      {"End, xterm", {{0, kEsc + "[F"}}, {0, 79}},
      {"End, VT220", {{0, kEsc + "[4~"}}, {0, 79}},
      {"End, rxvt", {{0, kEsc + "[8~"}}, {0, 79}},
      {"Insert", {{0, kEsc + "[2~"}}, {0, 82}},
      {"Shift-Insert, rxvt", {{0, kEsc + "[2$"}}, {0, 82}},
      {"Delete", {{0, kEsc + "[3~"}}, {0, 83}},
      {"PgUp", {{0, kEsc + "[5~"}}, {0, 73}},
      {"Ctrl-PgUp, rxvt", {{0, kEsc + "[5^"}}, {0, 73}},
      {"PgDn", {{0, kEsc + "[6~"}}, {0, 81}},
      {"Ctrl-PgDn, xterm", {{0, kEsc + "[6;5~"}}, {0, 81}},
      {"F1, xterm", {{0, kEsc + "OP"}}, {0, 59}},
      {"F4, xterm", {{0, kEsc + "OS"}}, {0, 62}},
      {"Ctrl-F1, xterm", {{0, kEsc + "[1;5P"}}, {0, 59}},
      {"F1, VT220", {{0, kEsc + "[11~"}}, {0, 59}},
      {"F4, VT220", {{0, kEsc + "[14~"}}, {0, 62}},
      {"F1, Linux console", {{0, kEsc + "[[A"}}, {0, 59}},
      {"F5, Linux console", {{0, kEsc + "[[E"}}, {0, 63}},
      {"F5", {{0, kEsc + "[15~"}}, {0, 63}},
      {"F6", {{0, kEsc + "[17~"}}, {0, 64}},
      {"F10", {{0, kEsc + "[21~"}}, {0, 68}},
      {"F11", {{0, kEsc + "[23~"}}, {0, 133}},
      {"F12", {{0, kEsc + "[24~"}}, {0, 134}},
      {"Shift-Tab", {{0, kEsc + "[Z"}}, {0, 15}},
      {"Alt-a", {{0, kEsc + "a"}}, {0, 30}},
      {"Alt-Shift-M", {{0, kEsc + "M"}}, {0, 50}},
      {"Alt-z", {{0, kEsc + "z"}}, {0, 44}},
      {"Alt-1", {{0, kEsc + "1"}}, {0, 120}},
      {"Alt-0", {{0, kEsc + "0"}}, {0, 129}},
      {"Alt-Shift-O, alone", {{0, kEsc + "O"}}, {0, 24}},
      {"Alt-Up, rxvt", {{0, kEsc + kEsc + "[A"}}, {0, 72}},
      // Esc.
      {"lone ESC", {{0, kEsc}}, {27}},
      {"two ESCs", {{0, kEsc + kEsc}}, {27, 27}},
      {"ESC then Alt-x", {{0, kEsc + kEsc + "x"}}, {27, 0, 45}},
      {"an arrow, then Esc", {{0, kEsc + "[A" + kEsc}}, {0, 72, 27}},
      {"ESC, and a letter after the delay", {{0, kEsc}, {60, "a"}}, {27, 97}},
      // Sequences split over two reads are never Esc.
      {"ESC | [A", {{0, kEsc}, {10, "[A"}}, {0, 72}},
      {"ESC [ | A", {{0, kEsc + "["}, {20, "A"}}, {0, 72}},
      {"ESC [ 1 ; | 5 A", {{0, kEsc + "[1;"}, {30, "5A"}}, {0, 72}},
      {"ESC O | P", {{0, kEsc + "O"}, {40, "P"}}, {0, 59}},
      {"byte by byte", {{0, kEsc}, {10, "["}, {20, "2"}, {30, "4"}, {40, "~"}}, {0, 134}},
      // What is not a known key is dropped whole, and is not Esc.
      {"unknown numbered key", {{0, kEsc + "[99~x"}}, {120}},
      {"keypad 5", {{0, kEsc + "[Ex"}}, {120}},
      {"keypad Enter", {{0, kEsc + "OMx"}}, {120}},
      {"a terminal's answer", {{0, kEsc + "[?1;2cx"}}, {120}},
      {"bracketed paste mark", {{0, kEsc + "[200~x"}}, {120}},
      {"sequence with an intermediate", {{0, kEsc + "[1 qx"}}, {120}},
      {"Alt-[ (ESC [ alone)", {{0, kEsc + "["}}, {}},
      {"a sequence that stops", {{0, kEsc + "[1;5"}}, {}},
      {"a sequence broken by Enter", {{0, kEsc + "[1\r"}}, {13}},
      {"Alt-Enter", {{0, kEsc + "\r"}}, {}},
      {"Alt-e acute", {{0, kEsc + "\xc3\xa9x"}}, {120}},
      // No key takes more than 32 bytes: a longer run was typed as characters.
      {"the longest key", {{0, kEsc + "[" + std::string(27, '0') + "24~"}}, {0, 134}},
      {"longer than any key",
       {{0, kEsc + "[" + std::string(28, '0') + "24~"}},
       Characters(kEsc + "[" + std::string(28, '0') + "24~")},
      {"a paste inside ESC [",
       {{0, kEsc + "[" + std::string(100, '7')}},
       Characters(kEsc + "[" + std::string(100, '7'))},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.typed, 1000), c.codes) << c.name;
}

TEST(KeyDecoderTest, ALoneEscIsEscOnlyOnceTheDelayHasPassed) {
  KeyDecoder decoder;
  decoder.Feed('\x1b', milliseconds(100));
  EXPECT_TRUE(decoder.Pending());
  EXPECT_EQ(decoder.SettlesAt(), milliseconds(150));
  decoder.Settle(milliseconds(149));
  EXPECT_FALSE(decoder.HasCode());
  decoder.Settle(milliseconds(150));
  ASSERT_TRUE(decoder.HasCode());
  EXPECT_EQ(decoder.TakeCode(), kEscKey);
  EXPECT_FALSE(decoder.Pending());
  EXPECT_FALSE(decoder.HasCode());
}

TEST(KeyDecoderTest, TheDelayCountsFromTheLastByte) {
  // A slow sequence: each byte within the delay of the one before.
  EXPECT_EQ(Decode({{0, "\x1b"}, {40, "["}, {80, "1"}, {120, "~"}}, 1000), (std::vector<KeyCode>{0, 71}));
  // A gap longer than the delay splits it: Esc, then the rest as typed.
  EXPECT_EQ(Decode({{0, "\x1b"}, {60, "[A"}}, 1000), (std::vector<KeyCode>{27, 91, 65}));
  EXPECT_EQ(Decode({{0, "\x1b["}, {60, "A"}}, 1000), (std::vector<KeyCode>{65}));
}

TEST(KeyDecoderTest, SettleAllEndsWhatWaits) {
  KeyDecoder decoder;
  decoder.Feed('\x1b', milliseconds(0));
  decoder.SettleAll();
  ASSERT_TRUE(decoder.HasCode());
  EXPECT_EQ(decoder.TakeCode(), kEscKey);
}

}  // namespace
}  // namespace songs
