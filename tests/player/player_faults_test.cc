// The player's answer to a song file that fails where no real file can be made
// to: the positioning for Esc and the close at the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>

#include "common/runtime_error.h"
#include "player/player.h"
#include "tests/player/player_harness.h"
#include "tests/support/file_memory.h"
#include "tests/support/song_bytes.h"
#include "tests/support/string_console.h"
#include "tests/support/test_clocks.h"

namespace songs {
namespace {

// Keys typed ahead, taken one per key test; its waits pass at once on |clock|.
class TypedKeyboard : public Keyboard {
 public:
  TypedKeyboard(std::deque<KeyCode> keys, testing::ManualClock& clock) : keys_(std::move(keys)), clock_(clock) {}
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

TEST(PlayerFaultsTest, AFailedMoveForEscEndsInTheReportWithTheToneStopped) {
  MemoryFileSystem files;
  files.files["tune.snd"] = testing::Song({{440, 10}, {880, 10}});
  files.failing_seek_to = 8;  // the end, where Esc moves to
  files.seek_error = kGeneralFailure;
  const Outcome run = Play(files, {'x', kEscKey});
  EXPECT_EQ(run.status, kGeneralFailure);
  EXPECT_EQ(run.report, RuntimeErrorText(kGeneralFailure, CheckLocation::kSeekToEnd));
  EXPECT_TRUE(run.console.ends_with(" Playing file ...")) << run.console;
  EXPECT_EQ(run.speaker, "SSTD");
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
