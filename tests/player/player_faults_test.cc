// The player's answer to a song file that fails where no real file can be made
// to: each move of the position, and the close at the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>

#include "common/runtime_error.h"
#include "player/player.h"
#include "tests/player/player_harness.h"
#include "tests/support/file_bytes.h"
#include "tests/support/file_memory.h"
#include "tests/support/song_bytes.h"
#include "tests/support/string_console.h"
#include "tests/support/test_clocks.h"

namespace songs {
namespace {

// Keys typed ahead, taken one per key test; its waits pass at once on |clock|.
class TypedKeyboard : public Keyboard {
 public:
  TypedKeyboard(std::deque<KeyCode> keys, testing::ManualClock& clock)
      : keys_(std::move(keys)), clock_(clock) {}
  void Attach() override {}
  void Release() override {}
  int WaitUntil(SongTime deadline) override {
    clock_.WaitUntil(deadline);
    return 0;
  }
  bool KeyTest() override { return !keys_.empty(); }
  KeyCode KeyRead() override {
    const KeyCode key = keys_.front();
    keys_.pop_front();
    return key;
  }

 private:
  std::deque<KeyCode> keys_;
  testing::ManualClock& clock_;
};

struct Outcome {
  int status;
  std::string console, report;
  std::string speaker;  ///< the kinds of its calls: S start, T stop, D drain
};

// Plays "tune.snd" of |files| with |keys| typed ahead, on a clock whose waits
// pass at once.
Outcome Play(MemoryFileSystem& files, std::deque<KeyCode> keys) {
  StringConsole console;
  testing::ManualClock clock(SongTime(0));
  TypedKeyboard keyboard(std::move(keys), clock);
  testing::TempDir dir;
  const std::string log = dir / "speaker.log";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  PlayerDevices devices{console, files, keyboard, clock,
                        [fd](Clock&) { return std::make_unique<RecordingSpeaker>(fd); }};
  ::testing::internal::CaptureStdout();
  const int status = RunPlayer({"tune.snd"}, devices);
  const std::string report = ::testing::internal::GetCapturedStdout();
  ::close(fd);
  return {status, console.text(), report, testing::Kinds(ParseSpeakerRecording(testing::ReadFileBytes(log)))};
}

TEST(PlayerFaultsTest, AFailedMoveEndsInTheReportAtItsCheckWithTheToneStopped) {
  // Two records, a key dropped after the first and Esc after the second. The
  // end test before each record moves three times (to learn the position, to
  // the end, back), so does the size for Esc, and then Esc moves to the end:
  // moves 1 to 3, 4 to 6, 7 to 9, and 10.
  struct Case {
    int move;
    CheckLocation where;
    std::string dots, speaker;
  } cases[] = {
      {1, CheckLocation::kEndTest, ".", "TD"},        {2, CheckLocation::kEndTest, ".", "TD"},
      {3, CheckLocation::kEndTest, ".", "TD"},        {5, CheckLocation::kEndTest, "..", "STD"},
      {7, CheckLocation::kSizeForEsc, "...", "SSTD"}, {8, CheckLocation::kSizeForEsc, "...", "SSTD"},
      {9, CheckLocation::kSizeForEsc, "...", "SSTD"}, {10, CheckLocation::kSeekToEnd, "...", "SSTD"},
  };
  for (const auto& c : cases) {
    MemoryFileSystem files;
    files.files["tune.snd"] = testing::Song({{440, 10}, {880, 10}});
    files.failing_seek = c.move;
    files.seek_error = kGeneralFailure;
    const Outcome run = Play(files, {'x', kEscKey});
    EXPECT_EQ(run.status, kGeneralFailure) << c.move;
    EXPECT_EQ(run.report, RuntimeErrorText(kGeneralFailure, c.where)) << c.move;
    EXPECT_TRUE(run.console.ends_with(" Playing file " + c.dots)) << c.move << ": " << run.console;
    EXPECT_EQ(run.speaker, c.speaker) << c.move;
  }
}

TEST(PlayerFaultsTest, AFailedCloseEndsInTheReportWithTheToneStopped) {
  MemoryFileSystem files;
  files.files["tune.snd"] = testing::Song({{440, 10}});
  files.close_error = kReadFault;
  const Outcome run = Play(files, {});
  EXPECT_EQ(run.status, kReadFault);
  EXPECT_EQ(run.report, RuntimeErrorText(kReadFault, CheckLocation::kClosePlayedFile));
  EXPECT_TRUE(run.console.ends_with(" Playing file ..")) << run.console;
  EXPECT_EQ(run.speaker, "STD");
}

}  // namespace
}  // namespace songs
