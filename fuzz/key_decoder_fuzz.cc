// The key decoder on any byte stream, timed in many ways: the codes do not
// depend on how the bytes are grouped while they come closer than the Esc
// delay; a key without a character is always whole; a sequence never holds
// more than the longest key; every known sequence gives its scan code.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/terminal/key_decoder.h"

namespace songs::fuzz {
namespace {

using std::chrono::microseconds;

// Every key without a character that the decoder knows, as it is sent alone
// and unmodified, with its scan code.
// TODO(lead): swap this list for KeySequences() of platform/terminal/key_decoder.h
// once the decoder's table lands there (same rows: bytes, scan code).
struct KnownSequence {
  std::string_view bytes;
  KeyCode scan;
};
const KnownSequence kKnownSequences[] = {
    // xterm, VT220, rxvt: arrows, Home, End, F1 to F4, Shift-Tab.
    {"\x1b[A", 72},
    {"\x1b[B", 80},
    {"\x1b[C", 77},
    {"\x1b[D", 75},
    {"\x1b[a", 72},
    {"\x1b[b", 80},
    {"\x1b[c", 77},
    {"\x1b[d", 75},
    {"\x1b[H", 71},
    {"\x1b[F", 79},
    {"\x1b[P", 59},
    {"\x1b[Q", 60},
    {"\x1b[R", 61},
    {"\x1b[S", 62},
    {"\x1b[Z", 15},
    // The application-mode forms.
    {"\x1bOA", 72},
    {"\x1bOB", 80},
    {"\x1bOC", 77},
    {"\x1bOD", 75},
    {"\x1bOa", 72},
    {"\x1bOb", 80},
    {"\x1bOc", 77},
    {"\x1bOd", 75},
    {"\x1bOH", 71},
    {"\x1bOF", 79},
    {"\x1bOP", 59},
    {"\x1bOQ", 60},
    {"\x1bOR", 61},
    {"\x1bOS", 62},
    // The numbered keys, ESC [ n ~.
    {"\x1b[1~", 71},
    {"\x1b[2~", 82},
    {"\x1b[3~", 83},
    {"\x1b[4~", 79},
    {"\x1b[5~", 73},
    {"\x1b[6~", 81},
    {"\x1b[7~", 71},
    {"\x1b[8~", 79},
    {"\x1b[11~", 59},
    {"\x1b[12~", 60},
    {"\x1b[13~", 61},
    {"\x1b[14~", 62},
    {"\x1b[15~", 63},
    {"\x1b[17~", 64},
    {"\x1b[18~", 65},
    {"\x1b[19~", 66},
    {"\x1b[20~", 67},
    {"\x1b[21~", 68},
    {"\x1b[23~", 133},
    {"\x1b[24~", 134},
    // The Linux console's F1 to F5.
    {"\x1b[[A", 59},
    {"\x1b[[B", 60},
    {"\x1b[[C", 61},
    {"\x1b[[D", 62},
    {"\x1b[[E", 63},
    // Alt with a letter, either case, a digit, - or =; Ctrl-Space.
    {"\x1b"
     "a",
     30},
    {"\x1b"
     "b",
     48},
    {"\x1b"
     "c",
     46},
    {"\x1b"
     "d",
     32},
    {"\x1b"
     "e",
     18},
    {"\x1b"
     "f",
     33},
    {"\x1bg", 34},
    {"\x1bh", 35},
    {"\x1bi", 23},
    {"\x1bj", 36},
    {"\x1bk", 37},
    {"\x1bl", 38},
    {"\x1bm", 50},
    {"\x1bn", 49},
    {"\x1bo", 24},
    {"\x1bp", 25},
    {"\x1bq", 16},
    {"\x1br", 19},
    {"\x1bs", 31},
    {"\x1bt", 20},
    {"\x1bu", 22},
    {"\x1bv", 47},
    {"\x1bw", 17},
    {"\x1bx", 45},
    {"\x1by", 21},
    {"\x1bz", 44},
    {"\x1b"
     "A",
     30},
    {"\x1bQ", 16},
    {"\x1bZ", 44},
    {"\x1bO", 24},
    {"\x1b"
     "1",
     120},
    {"\x1b"
     "2",
     121},
    {"\x1b"
     "9",
     128},
    {"\x1b"
     "0",
     129},
    {"\x1b-", 130},
    {"\x1b=", 131},
    {std::string_view("\0", 1), 3},
};

// One byte as it was fed, and when.
struct Fed {
  char byte;
  KeyTime at;
};

// A decoder fed by a test: it keeps what it was fed and the codes taken, and
// checks at each take that a 0 comes with its scan code.
class Run {
 public:
  void Feed(char byte, KeyTime at) {
    decoder_.Feed(byte, at);
    fed_.push_back({byte, at});
  }
  void Settle(KeyTime now) { decoder_.Settle(now); }
  void SettleAll() { decoder_.SettleAll(); }
  void TakeAll() {
    while (decoder_.HasCode()) {
      const KeyCode code = decoder_.TakeCode();
      codes_.push_back(code);
      if (code == 0) {
        FUZZ_CHECK(decoder_.HasCode(), "a 0 comes with its scan code");
        const KeyCode scan = decoder_.TakeCode();
        FUZZ_CHECK(scan >= 1 && scan <= 255, "a 0 is followed by a scan code");
        codes_.push_back(scan);
      }
    }
  }

  // The waiting bytes are the last ones fed, 32 at most: a fresh decoder fed
  // only those holds them as well, and settles them to the same codes.
  void CheckWaitingBytes() const {
    if (!decoder_.Pending()) return;
    KeyDecoder rest = decoder_;
    while (rest.HasCode()) rest.TakeCode();
    rest.SettleAll();
    const std::vector<KeyCode> want = Codes(rest);
    for (std::size_t k = 1; k <= kLongestKey && k <= fed_.size(); ++k) {
      KeyDecoder fresh;
      for (std::size_t i = fed_.size() - k; i < fed_.size(); ++i) fresh.Feed(fed_[i].byte, fed_[i].at);
      if (fresh.HasCode() || !fresh.Pending()) continue;
      fresh.SettleAll();
      if (Codes(fresh) == want) return;
    }
    Broken(__FILE__, __LINE__, "CheckWaitingBytes", "never more than 32 bytes waiting");
  }

  // The checks that hold however the bytes came: nothing left once settled,
  // no more keys than bytes.
  void CheckSettled() {
    TakeAll();
    FUZZ_CHECK(!decoder_.Pending() && !decoder_.HasCode(), "nothing left once everything has settled");
    std::size_t keys = 0;
    for (std::size_t i = 0; i < codes_.size(); ++i, ++keys)
      if (codes_[i] == 0) ++i;
    FUZZ_CHECK(keys <= fed_.size(), "no more keys than bytes");
  }

  KeyDecoder& decoder() { return decoder_; }
  const std::vector<KeyCode>& codes() const { return codes_; }

 private:
  static std::vector<KeyCode> Codes(KeyDecoder& decoder) {
    std::vector<KeyCode> codes;
    while (decoder.HasCode()) codes.push_back(decoder.TakeCode());
    return codes;
  }

  KeyDecoder decoder_;
  std::vector<Fed> fed_;
  std::vector<KeyCode> codes_;
};

// Each known sequence, fed alone after whatever |run| held and settled, gives
// 0 and its scan code.
void CheckKnownSequence(Run& run, const KnownSequence& key, KeyTime at) {
  run.SettleAll();
  run.TakeAll();
  const std::size_t before = run.codes().size();
  for (char byte : key.bytes) run.Feed(byte, at);
  run.Settle(at + kEscDelay);
  run.TakeAll();
  const std::vector<KeyCode> got(run.codes().begin() + static_cast<std::ptrdiff_t>(before),
                                 run.codes().end());
  FUZZ_CHECK((got == std::vector<KeyCode>{0, key.scan}), "a known sequence gives its scan code");
}

}  // namespace
}  // namespace songs::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace songs;
  using namespace songs::fuzz;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Choices choices(bytes);
  // A moment from |now| on, before |limit|.
  const auto later = [&](KeyTime now, KeyTime limit) {
    return now + KeyTime(choices.Between(0, static_cast<std::uint64_t>((limit - now).count()) - 1));
  };

  // All at once.
  Run together;
  for (char byte : bytes) together.Feed(byte, KeyTime(0));
  together.CheckWaitingBytes();
  together.SettleAll();
  together.CheckSettled();

  // The same bytes less than the Esc delay apart, in groups, with the time
  // let pass and the codes taken at any moment between them.
  Run apart;
  KeyTime now(0), last(0);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (choices.OneIn(3)) now = later(now, last + kEscDelay);
    apart.Feed(bytes[i], now);
    last = now;
    if (choices.OneIn(4)) apart.Settle(now = later(now, last + kEscDelay));
    if (choices.OneIn(4)) apart.TakeAll();
  }
  apart.CheckWaitingBytes();
  apart.Settle(last + kEscDelay);
  apart.CheckSettled();
  FUZZ_CHECK(apart.codes() == together.codes(), "the same codes however the bytes are grouped");

  // With pauses as long as a user's between keys, where a lone ESC is Esc.
  Run paused;
  now = KeyTime(0);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    now +=
        choices.OneIn(4) ? microseconds(choices.Between(0, 200000)) : microseconds(choices.Between(0, 49999));
    paused.Feed(bytes[i], now);
    if (choices.OneIn(8)) paused.Settle(now += microseconds(choices.Between(0, 100000)));
    if (choices.OneIn(2)) paused.TakeAll();
    if (choices.OneIn(64)) paused.CheckWaitingBytes();
  }
  paused.CheckWaitingBytes();
  paused.SettleAll();
  paused.CheckSettled();

  // Whatever came before, once it has settled, each known sequence is its key.
  for (const KnownSequence& key : kKnownSequences) CheckKnownSequence(paused, key, now + kEscDelay);
  return 0;
}
