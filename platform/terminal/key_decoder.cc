#include "platform/terminal/key_decoder.h"

#include <string>
#include <string_view>

namespace songs {
namespace {

constexpr char kEsc = '\x1b';

// Scan codes of the PC keyboard.
constexpr KeyCode kScanUp = 72, kScanDown = 80, kScanLeft = 75, kScanRight = 77;
constexpr KeyCode kScanHome = 71, kScanEnd = 79, kScanPageUp = 73, kScanPageDown = 81;
constexpr KeyCode kScanInsert = 82, kScanDelete = 83, kScanBackTab = 15, kScanSpaceKey = 3;
constexpr KeyCode kScanF1 = 59, kScanF2 = 60, kScanF3 = 61, kScanF4 = 62, kScanF5 = 63, kScanF6 = 64;
constexpr KeyCode kScanF7 = 65, kScanF8 = 66, kScanF9 = 67, kScanF10 = 68, kScanF11 = 133, kScanF12 = 134;

// The keys without a character. ESC [ is the control sequence introducer,
// ESC O the single shift of the application mode.
// clang-format off
constexpr KeySequence kKeySequences[] = {
    // Arrows: ESC [ as xterm and VT220 send them, ESC O in application mode;
    // small a to d are rxvt's, with Shift (ESC [) or Ctrl (ESC O).
    {"\033[A", kScanUp},    {"\033OA", kScanUp},    {"\033[a", kScanUp},    {"\033Oa", kScanUp},
    {"\033[B", kScanDown},  {"\033OB", kScanDown},  {"\033[b", kScanDown},  {"\033Ob", kScanDown},
    {"\033[C", kScanRight}, {"\033OC", kScanRight}, {"\033[c", kScanRight}, {"\033Oc", kScanRight},
    {"\033[D", kScanLeft},  {"\033OD", kScanLeft},  {"\033[d", kScanLeft},  {"\033Od", kScanLeft},
    // Home and End: xterm's, VT220's, rxvt's.
    {"\033[H", kScanHome}, {"\033OH", kScanHome}, {"\033[1~", kScanHome}, {"\033[7~", kScanHome},
    {"\033[F", kScanEnd},  {"\033OF", kScanEnd},  {"\033[4~", kScanEnd},  {"\033[8~", kScanEnd},
    // The editing keys of VT220 (rxvt's and the Linux console's too).
    {"\033[2~", kScanInsert}, {"\033[3~", kScanDelete}, {"\033[5~", kScanPageUp}, {"\033[6~", kScanPageDown},
    // F1 to F4: xterm's ESC O, VT220's and rxvt's numbers, the Linux console's
    // ESC [ [; ESC [ P and the like are xterm's with modifiers (ESC [1;5P).
    {"\033OP", kScanF1}, {"\033[11~", kScanF1}, {"\033[[A", kScanF1}, {"\033[P", kScanF1},
    {"\033OQ", kScanF2}, {"\033[12~", kScanF2}, {"\033[[B", kScanF2}, {"\033[Q", kScanF2},
    {"\033OR", kScanF3}, {"\033[13~", kScanF3}, {"\033[[C", kScanF3}, {"\033[R", kScanF3},
    {"\033OS", kScanF4}, {"\033[14~", kScanF4}, {"\033[[D", kScanF4}, {"\033[S", kScanF4},
    // F5 to F12.
    {"\033[15~", kScanF5}, {"\033[[E", kScanF5},
    {"\033[17~", kScanF6}, {"\033[18~", kScanF7}, {"\033[19~", kScanF8}, {"\033[20~", kScanF9},
    {"\033[21~", kScanF10}, {"\033[23~", kScanF11}, {"\033[24~", kScanF12},
    // Shift-Tab.
    {"\033[Z", kScanBackTab}, {"\033OZ", kScanBackTab},
    // Ctrl-Space (also Ctrl-@).
    {std::string_view("\0", 1), kScanSpaceKey},
    // Alt with a letter, small or capital: the letter key's scan code.
    {"\033a", 30}, {"\033b", 48}, {"\033c", 46}, {"\033d", 32}, {"\033e", 18}, {"\033f", 33}, {"\033g", 34},
    {"\033h", 35}, {"\033i", 23}, {"\033j", 36}, {"\033k", 37}, {"\033l", 38}, {"\033m", 50}, {"\033n", 49},
    {"\033o", 24}, {"\033p", 25}, {"\033q", 16}, {"\033r", 19}, {"\033s", 31}, {"\033t", 20}, {"\033u", 22},
    {"\033v", 47}, {"\033w", 17}, {"\033x", 45}, {"\033y", 21}, {"\033z", 44},
    {"\033A", 30}, {"\033B", 48}, {"\033C", 46}, {"\033D", 32}, {"\033E", 18}, {"\033F", 33}, {"\033G", 34},
    {"\033H", 35}, {"\033I", 23}, {"\033J", 36}, {"\033K", 37}, {"\033L", 38}, {"\033M", 50}, {"\033N", 49},
    {"\033O", 24}, {"\033P", 25}, {"\033Q", 16}, {"\033R", 19}, {"\033S", 31}, {"\033T", 20}, {"\033U", 22},
    {"\033V", 47}, {"\033W", 17}, {"\033X", 45}, {"\033Y", 21}, {"\033Z", 44},
    // Alt with a digit, - or =: the scan codes the PC keyboard gives them.
    {"\0331", 120}, {"\0332", 121}, {"\0333", 122}, {"\0334", 123}, {"\0335", 124},
    {"\0336", 125}, {"\0337", 126}, {"\0338", 127}, {"\0339", 128}, {"\0330", 129},
    {"\033-", 130}, {"\033=", 131},
};
// clang-format on

// The row of |bytes|, or null.
const KeySequence* FindKey(std::string_view bytes) {
  for (const KeySequence& key : kKeySequences)
    if (key.bytes == bytes) return &key;
  return nullptr;
}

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

// The key whose row holds |bytes|, standing for the first |length| bytes that
// wait; with no row, those bytes are dropped.
Parse KnownKey(std::string_view bytes, std::size_t length) {
  const KeySequence* key = FindKey(bytes);
  return key ? Scan(key->scan, length) : Drop(length);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A sequence that is cut short: more may come, or with |final| it is dropped.
Parse Unfinished(std::size_t length, bool final) { return final ? Drop(length) : NeedMore(); }

// ESC [ ...: xterm, VT220, rxvt and Linux console forms. Modifiers (";5" and
// the like) are read past: the key counts as itself.
Parse ControlSequence(std::string_view s, bool final) {
  if (s.size() < 3) return Unfinished(s.size(), final);
  if (s[2] == '[') {  // Linux console F1 to F5: ESC [ [ A .. E
    if (s.size() < 4) return Unfinished(s.size(), final);
    return KnownKey(s.substr(0, 4), 4);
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
  // A numbered key (ESC [ n ~, also with rxvt's modifier marks ^ $ @) is
  // looked up by its number, without leading zeros; any other by its letter.
  if (last == '~' || last == '^' || last == '$' || last == '@') {
    int n = 0;
    for (std::size_t k = 0; k < parameters.size() && IsDigit(parameters[k]) && n < 1000; ++k)
      n = n * 10 + (parameters[k] - '0');
    return KnownKey("\033[" + std::to_string(n) + "~", length);
  }
  return KnownKey(std::string{kEsc, '[', last}, length);
}

// ESC O ...: the application-mode forms (xterm's F1 to F4, arrows, Home, End).
// ESC O alone is Alt+O.
Parse SingleShift(std::string_view s, bool final) {
  if (s.size() < 3) return final ? KnownKey(s.substr(0, 2), 2) : NeedMore();
  std::size_t i = 2;
  while (i < s.size() && (IsDigit(s[i]) || s[i] == ';')) ++i;  // old xterm modifiers
  if (i == s.size()) return Unfinished(s.size(), final);
  if (s[i] < 0x40 || s[i] > 0x7E) return Drop(i);
  return KnownKey(std::string{kEsc, 'O', s[i]}, i + 1);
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
  // A key of one byte without a character: Ctrl-Space.
  if (const KeySequence* key = FindKey(s.substr(0, 1))) return Scan(key->scan, 1);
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
  if (static_cast<unsigned char>(s[1]) < 0x80) return KnownKey(s.substr(0, 2), 2);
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

std::span<const KeySequence> KeySequences() { return kKeySequences; }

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
