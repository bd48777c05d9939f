#include "platform/terminal/key_decoder.h"

#include <string_view>

namespace songs {
namespace {

constexpr char kEsc = '\x1b';

// Scan codes of the PC keyboard.
constexpr KeyCode kScanUp = 72, kScanDown = 80, kScanLeft = 75, kScanRight = 77;
constexpr KeyCode kScanHome = 71, kScanEnd = 79, kScanPageUp = 73, kScanPageDown = 81;
constexpr KeyCode kScanInsert = 82, kScanDelete = 83, kScanF1 = 59, kScanF6 = 64;
constexpr KeyCode kScanF11 = 133, kScanF12 = 134, kScanBackTab = 15, kScanSpaceKey = 3;
constexpr KeyCode kScanAlt1 = 120, kScanAlt0 = 129, kScanAltMinus = 130, kScanAltEquals = 131;

// The scan code of each letter key, a to z.
constexpr KeyCode kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

// What the bytes at the front of the waiting ones stand for.
struct Parse {
  enum Kind { kNeedMore, kKey, kDrop } kind = kNeedMore;
  std::size_t length = 0;  // bytes taken, for kKey and kDrop
  KeyCode codes[2] = {0, 0};
  int count = 0;
};

Parse NeedMore() { return {}; }
Parse Drop(std::size_t length) { return {Parse::kDrop, length, {0, 0}, 0}; }
Parse Character(KeyCode code, std::size_t length) { return {Parse::kKey, length, {code, 0}, 1}; }
Parse Scan(KeyCode scan, std::size_t length) { return {Parse::kKey, length, {0, scan}, 2}; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A sequence that is cut short: more may come, or with |final| it is dropped.
Parse Unfinished(std::size_t length, bool final) { return final ? Drop(length) : NeedMore(); }

// The key of a "CSI n ~" sequence (also with rxvt's modifier marks ^ $ @).
Parse NumberedKey(int n, std::size_t length) {
  switch (n) {
    case 1:
    case 7:
      return Scan(kScanHome, length);
    case 2:
      return Scan(kScanInsert, length);
    case 3:
      return Scan(kScanDelete, length);
    case 4:
    case 8:
      return Scan(kScanEnd, length);
    case 5:
      return Scan(kScanPageUp, length);
    case 6:
      return Scan(kScanPageDown, length);
    case 23:
      return Scan(kScanF11, length);
    case 24:
      return Scan(kScanF12, length);
    default:
      break;
  }
  if (n >= 11 && n <= 15) return Scan(kScanF1 + static_cast<KeyCode>(n - 11), length);
  if (n >= 17 && n <= 21) return Scan(kScanF6 + static_cast<KeyCode>(n - 17), length);
  return Drop(length);
}

// The key of a sequence's final letter: arrows, Home, End, F1 to F4, Shift-Tab.
// Small a to d are rxvt's arrows with Shift or Ctrl.
Parse LetterKey(char final, std::size_t length) {
  switch (final) {
    case 'A':
    case 'a':
      return Scan(kScanUp, length);
    case 'B':
    case 'b':
      return Scan(kScanDown, length);
    case 'C':
    case 'c':
      return Scan(kScanRight, length);
    case 'D':
    case 'd':
      return Scan(kScanLeft, length);
    case 'H':
      return Scan(kScanHome, length);
    case 'F':
      return Scan(kScanEnd, length);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return Scan(kScanF1 + static_cast<KeyCode>(final - 'P'), length);
    case 'Z':
      return Scan(kScanBackTab, length);
    default:
      return Drop(length);
  }
}

// ESC [ ...: xterm, VT220, rxvt and Linux console forms. Modifiers (";5" and
// the like) are read past: the key counts as itself.
Parse ControlSequence(std::string_view s, bool final) {
  if (s.size() < 3) return Unfinished(s.size(), final);
  if (s[2] == '[') {  // Linux console F1 to F5: ESC [ [ A .. E
    if (s.size() < 4) return Unfinished(s.size(), final);
    if (s[3] >= 'A' && s[3] <= 'E') return Scan(kScanF1 + static_cast<KeyCode>(s[3] - 'A'), 4);
    return Drop(4);
  }
  std::size_t i = 2;
  while (i < s.size() && s[i] >= 0x30 && s[i] <= 0x3F) ++i;  // parameters
  const std::size_t parameters_end = i;
  while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F && s[i] != '$') ++i;  // intermediates
  if (i == s.size()) return Unfinished(s.size(), final);
  const char last = s[i];
  // A byte that cannot end a sequence breaks it; that byte is a key of its own.
  if (!((last >= 0x40 && last <= 0x7E) || last == '$')) return Drop(i);
  const std::size_t length = i + 1;
  const std::string_view parameters = s.substr(2, parameters_end - 2);
  if (!parameters.empty() && !IsDigit(parameters[0]) && parameters[0] != ';') return Drop(length);
  if (parameters_end != i) return Drop(length);  // intermediates: not a key
  if (last == '~' || last == '^' || last == '$' || last == '@') {
    int n = 0;
    for (std::size_t k = 0; k < parameters.size() && IsDigit(parameters[k]) && n < 1000; ++k)
      n = n * 10 + (parameters[k] - '0');
    return NumberedKey(n, length);
  }
  return LetterKey(last, length);
}

// ESC O ...: the application-mode forms (xterm's F1 to F4, arrows, Home, End).
// ESC O alone is Alt+O.
Parse SingleShift(std::string_view s, bool final) {
  if (s.size() < 3) return final ? Scan(kLetterScan['o' - 'a'], 2) : NeedMore();
  std::size_t i = 2;
  while (i < s.size() && (IsDigit(s[i]) || s[i] == ';')) ++i;  // old xterm modifiers
  if (i == s.size()) return Unfinished(s.size(), final);
  if (s[i] < 0x40 || s[i] > 0x7E) return Drop(i);
  return LetterKey(s[i], i + 1);
}

// How many bytes the UTF-8 character led by |lead| takes; 0 for a byte that
// cannot lead one.
std::size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether |byte| may follow |lead| as the character's second byte.
bool FitsSecond(unsigned char lead, unsigned char byte) {
  if (lead == 0xE0) return byte >= 0xA0 && byte <= 0xBF;
  if (lead == 0xED) return byte >= 0x80 && byte <= 0x9F;
  if (lead == 0xF0) return byte >= 0x90 && byte <= 0xBF;
  if (lead == 0xF4) return byte >= 0x80 && byte <= 0x8F;
  return byte >= 0x80 && byte <= 0xBF;
}

// A character of one byte, or of several in UTF-8. A byte that is not part of
// a whole UTF-8 character gives its own value, as on a terminal of one byte
// per character.
Parse CharacterKey(std::string_view s, bool final) {
  const auto lead = static_cast<unsigned char>(s[0]);
  if (lead == 0) return Scan(kScanSpaceKey, 1);          // Ctrl-Space, Ctrl-@
  if (lead == 127 || lead == 8) return Character(8, 1);  // Backspace
  if (lead < 0x80) return Character(lead, 1);
  const std::size_t length = Utf8Length(lead);
  if (length == 0) return Character(lead, 1);
  KeyCode code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if (k == s.size()) return final ? Character(lead, 1) : NeedMore();
    const auto byte = static_cast<unsigned char>(s[k]);
    if (k == 1 ? !FitsSecond(lead, byte) : (byte < 0x80 || byte > 0xBF)) return Character(lead, 1);
    code = (code << 6) | (byte & 0x3F);
  }
  return Character(code, length);
}

// ESC followed by a key: Alt with that key.
Parse AltKey(std::string_view s, bool final) {
  const char c = s[1];
  if (c >= 'a' && c <= 'z') return Scan(kLetterScan[c - 'a'], 2);
  if (c >= 'A' && c <= 'Z') return Scan(kLetterScan[c - 'A'], 2);
  if (c >= '1' && c <= '9') return Scan(kScanAlt1 + static_cast<KeyCode>(c - '1'), 2);
  if (c == '0') return Scan(kScanAlt0, 2);
  if (c == '-') return Scan(kScanAltMinus, 2);
  if (c == '=') return Scan(kScanAltEquals, 2);
  if (static_cast<unsigned char>(c) < 0x80) return Drop(2);
  // Alt with a character of several bytes: dropped with all of them.
  const Parse character = CharacterKey(s.substr(1), final);
  if (character.kind == Parse::kNeedMore) return NeedMore();
  return Drop(1 + character.length);
}

Parse ParseFront(std::string_view s, bool final);

// ESC ESC: rxvt's Alt with a key of a sequence (ESC ESC [ A is Alt+Up), which
// counts as that key; otherwise the first ESC is the Esc key.
Parse DoubleEscape(std::string_view s, bool final) {
  if (s.size() < 3) return final ? Character(kEscKey, 1) : NeedMore();
  if (s[2] != '[' && s[2] != 'O') return Character(kEscKey, 1);
  Parse inner = ParseFront(s.substr(1), final);
  if (inner.kind != Parse::kNeedMore) ++inner.length;
  return inner;
}

Parse ParseFront(std::string_view s, bool final) {
  if (s[0] != kEsc) return CharacterKey(s, final);
  if (s.size() == 1) return final ? Character(kEscKey, 1) : NeedMore();
  switch (s[1]) {
    case '[':
      return ControlSequence(s, final);
    case 'O':
      return SingleShift(s, final);
    case kEsc:
      return DoubleEscape(s, final);
    default:
      return AltKey(s, final);
  }
}

}  // namespace

void KeyDecoder::Feed(char byte, KeyTime at) {
  Settle(at);
  pending_ += byte;
  last_ = at;
  Decode(false);
}

void KeyDecoder::Settle(KeyTime now) {
  if (Pending() && now >= SettlesAt()) Decode(true);
}

void KeyDecoder::SettleAll() { Decode(true); }

KeyCode KeyDecoder::TakeCode() {
  const KeyCode code = codes_.front();
  codes_.pop_front();
  return code;
}

void KeyDecoder::Decode(bool final) {
  while (!pending_.empty()) {
    const Parse parse = ParseFront(pending_, final);
    if (parse.kind == Parse::kNeedMore && pending_.size() >= kLongestKey) {
      for (char byte : pending_) codes_.push_back(static_cast<unsigned char>(byte));
      pending_.clear();
      return;
    }
    if (parse.kind == Parse::kNeedMore) return;
    for (int k = 0; k < parse.count; ++k) codes_.push_back(parse.codes[k]);
    pending_.erase(0, parse.length);
  }
}

}  // namespace songs
