// songc end to end, at a real terminal: console bytes, standard output, exit
// status and the song file made.
#include <gtest/gtest.h>

#include "tests/support/pty_process.h"

namespace songs {
namespace {

using testing::PtyProcess;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

struct Outcome {
  int status;
  std::string console;
  std::string standard_output;
};

Outcome RunSongc(const std::vector<std::string>& args, const TempDir& dir) {
  std::vector<std::string> argv = {SONGC_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  PtyProcess songc(argv, {.cwd = dir.path()});
  const int status = songc.Wait();
  return {status, songc.console(), songc.standard_output()};
}

TEST(SongcTest, ConvertsTheWorkedExample) {
  TempDir dir;
  WriteFileBytes(dir / "tune.txt", "TONE 440 50\r\nWAIT 20\r\n");
  const Outcome run = RunSongc({"tune.txt", "tune.snd"}, dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, "");
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(ReadFileBytes(dir / "tune.snd"), std::string("\xB8\x01\xF4\x01\x00\x00\xC8\x00", 8));
}

}  // namespace
}  // namespace songs
