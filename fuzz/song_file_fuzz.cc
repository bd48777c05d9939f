// The song file reader on any file: each word where the file holds it, and
// error 100 exactly where fewer than 2 bytes are left, however the end test,
// the size and the seeks are mixed in; and the player on the same file, with
// Esc pressed after any record.
#include <string>
#include <string_view>
#include <vector>

#include "common/song_file.h"
#include "fuzz/fuzz_check.h"
#include "platform/error.h"
#include "player/player.h"
#include "tests/support/file_memory.h"
#include "tests/support/string_console.h"
#include "tests/support/test_clocks.h"

namespace songs::fuzz {
namespace {

using std::chrono::milliseconds;

// The word at byte |at| of |bytes|, low byte first.
std::uint16_t WordAt(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Reads |bytes| with every operation of the reader, in an order chosen from
// them, against the position the reader must be at.
void CheckReader(std::string_view bytes, Choices& choices) {
  MemoryFileSystem files;
  files.files["song"] = std::string(bytes);
  SongFileReader reader(files);
  FUZZ_CHECK(reader.Open("song") == kOk, "an existing song file opens");
  const std::size_t size = bytes.size();
  std::size_t position = 0;
  for (int step = 0; step < 64 + static_cast<int>(size); ++step) {
    switch (choices.Between(0, 5)) {
      case 0: {
        bool at_end = false;
        FUZZ_CHECK(reader.AtEnd(&at_end) == kOk, "the end test never fails");
        FUZZ_CHECK(at_end == (position >= size), "the end test compares bytes");
        break;
      }
      case 1: {
        std::uint32_t words = 0;
        FUZZ_CHECK(reader.SizeInWords(&words) == kOk, "the size never fails");
        FUZZ_CHECK(words == size / 2, "the size in whole words");
        break;
      }
      case 2: {
        const auto index = static_cast<std::uint32_t>(choices.Between(0, size / 2 + 2));
        FUZZ_CHECK(reader.SeekWord(index) == kOk, "a seek never fails");
        position = std::size_t{2} * index;
        break;
      }
      default: {
        const std::size_t calls = files.calls.size();
        std::uint16_t word = 0;
        const ErrorNumber err = reader.ReadWord(&word);
        FUZZ_CHECK(files.calls.size() == calls + 1 &&
                       files.calls.back().kind == MemoryFileSystem::Call::kRead &&
                       files.calls.back().size == 2,
                   "a word is one read of 2 bytes");
        if (position + 2 <= size) {
          FUZZ_CHECK(err == kOk, "a word with 2 bytes left reads");
          FUZZ_CHECK(word == WordAt(bytes, position), "the word the file holds there");
          position += 2;
        } else {
          FUZZ_CHECK(err == kReadPastEnd, "error 100 with fewer than 2 bytes left");
          // Where a short read leaves the position is no concern of the
          // reader's callers: put it back where it is known.
          const auto index = static_cast<std::uint32_t>(position / 2);
          FUZZ_CHECK(reader.SeekWord(index) == kOk, "a seek never fails");
          position = std::size_t{2} * index;
        }
      }
    }
  }
  FUZZ_CHECK(reader.Close() == kOk, "the song file closes");
}

// A keyboard on which Esc is pressed after record |esc_after| (counted from
// 0), and letters after some others; its waits pass at once on the clock.
class EscKeyboard : public Keyboard {
 public:
  EscKeyboard(testing::ManualClock& clock, std::size_t esc_after, Choices& choices)
      : clock_(clock), esc_after_(esc_after), choices_(choices) {}

  void Attach() override {}
  void Release() override {}
  int WaitUntil(SongTime deadline) override {
    clock_.WaitUntil(deadline);
    return 0;
  }
  bool KeyTest() override {
    // The player looks once after each record.
    const std::size_t record = tests_++;
    key_ = record == esc_after_ ? kEscKey : choices_.OneIn(3) ? static_cast<KeyCode>('a' + record % 26) : 0;
    return key_ != 0;
  }
  KeyCode KeyRead() override { return key_; }

 private:
  testing::ManualClock& clock_;
  std::size_t esc_after_;
  Choices& choices_;
  std::size_t tests_ = 0;
  KeyCode key_ = 0;
};

// A speaker that keeps the tone starts it is given.
class StartsSpeaker : public Speaker {
 public:
  struct Start {
    std::uint16_t frequency;
    SongTime at;
    bool operator==(const Start&) const = default;
  };
  explicit StartsSpeaker(std::vector<Start>* starts) : starts_(starts) {}
  void ToneStart(std::uint16_t frequency, SongTime at) override { starts_->push_back({frequency, at}); }
  void ToneStop(SongTime) override {}
  void Drain() override {}
  void Mute() override {}
  void Resume() override {}

 private:
  std::vector<Start>* starts_;
};

// Plays |bytes| with Esc after a record chosen from them: the records up to
// it sound, each at its time, with a dot each; a broken end is reported only
// when the song gets there.
void CheckEsc(std::string_view bytes, Choices& choices) {
  const std::size_t records = bytes.size() / 4;
  const std::size_t esc_after = choices.Between(0, records + 1);
  MemoryFileSystem files;
  files.files["song"] = std::string(bytes);
  StringConsole console;
  const SongTime start = milliseconds(1000);
  testing::ManualClock clock(start);
  EscKeyboard keyboard(clock, esc_after, choices);
  std::vector<StartsSpeaker::Start> starts;
  PlayerDevices devices{console, files, keyboard, clock,
                        [&](Clock&) { return std::make_unique<StartsSpeaker>(&starts); }};
  const int status = RunPlayer({"song"}, devices);

  const bool stopped = esc_after < records;
  const std::size_t played = stopped ? esc_after + 1 : records;
  std::vector<StartsSpeaker::Start> want;
  SongTime at = start;
  for (std::size_t k = 0; k < played; ++k) {
    want.push_back({WordAt(bytes, 4 * k), at});
    at += milliseconds(WordAt(bytes, 4 * k + 2));
  }
  // A lone frequency at the end still reaches the speaker before its duration fails.
  if (!stopped && bytes.size() % 4 >= 2) want.push_back({WordAt(bytes, 4 * records), at});
  FUZZ_CHECK(starts == want, "the records up to Esc sound, each at its time");
  const std::string dots = " Playing file ." + std::string(played, '.');
  FUZZ_CHECK(console.text().size() >= dots.size() && console.text().ends_with(dots), "one dot per record");
  const int want_status = stopped || bytes.size() % 4 == 0 ? 0 : kReadPastEnd;
  FUZZ_CHECK(status == want_status, "Esc ends the song cleanly, a broken end with error 100");
}

}  // namespace
}  // namespace songs::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace songs::fuzz;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Choices choices(bytes);
  CheckReader(bytes, choices);
  CheckEsc(bytes, choices);
  return 0;
}
