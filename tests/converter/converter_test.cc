// RunConverter in this process, on the system's files: every file it opens
// is closed again, whichever way it ends.
#include "converter/converter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/file_bytes.h"
#include "tests/support/string_console.h"
#include "tests/support/temp_dir.h"

namespace songs {
namespace {

std::set<std::string> OpenDescriptors() {
  std::set<std::string> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    fds.insert(entry.path().filename().string());
  return fds;
}

TEST(ConverterTest, NoWayOutLeavesAFileOpen) {
  testing::TempDir dir;
  testing::WriteFileBytes(dir / "in.txt", "TONE 440 25\r\n");
  struct Case {
    std::string source, song;
    int status;
  } cases[] = {
      {dir / "in.txt", dir / "out.snd", 0},         {dir / "in.txt", "/dev/full", 101},  // a write fails
      {"/proc/self/mem", dir / "out.snd", 161},      // a read of the source fails
      {dir / "missing.txt", dir / "out.snd", 2},     // the source will not open
      {dir / "in.txt", dir / "no/such/out.snd", 3},  // the song file will not be made
  };
  for (const auto& c : cases) {
    StringConsole console;
    RealFileSystem files;
    ::testing::internal::CaptureStdout();  // the run-time error report
    const std::set<std::string> before = OpenDescriptors();
    const int status = RunConverter({c.source, c.song}, console, files);
    const std::set<std::string> after = OpenDescriptors();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.status) << c.source << " " << c.song;
    EXPECT_EQ(after, before) << c.source << " " << c.song;
  }
}

}  // namespace
}  // namespace songs
