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
    // More than 32 bytes can only be waiting after 33 feeds that left some.
    waiting_feeds_ = decoder_.Pending() ? waiting_feeds_ + 1 : 0;
    if (waiting_feeds_ > kLongestKey) CheckWaitingBytes();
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
  std::size_t waiting_feeds_ = 0;
};

// Each known sequence, fed alone after whatever |run| held and settled, gives
// 0 and its scan code.
void CheckKnownSequence(Run& run, const KeySequence& key, KeyTime at) {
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
  for (const KeySequence& key : KeySequences()) CheckKnownSequence(paused, key, now + kEscDelay);
  return 0;
}
