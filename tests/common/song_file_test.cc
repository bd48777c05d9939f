// The song file's writer and reader on byte fixtures.
#include "common/song_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/file_memory.h"
#include "tests/support/temp_dir.h"

namespace songs {
namespace {

using namespace std::string_literals;
using Call = MemoryFileSystem::Call;

// These tests hold the song file to 16-bit words, low byte first, moved two bytes at a time. Most
// run on an in-memory file system, which can be given a size limit and records its calls, so that
// both the bytes and the way they were transferred can be checked. The last two use real files,
// folders and pipes, where the error numbers come from the system's own answers.
TEST(SongFileWriterTest, WritesEachWordLowByteFirstInOneTwoByteWrite) {
  MemoryFileSystem fs;
  fs.files["tune.snd"] = "old content";
  SongFileWriter writer(fs);
  ASSERT_EQ(writer.Create("tune.snd"), kOk);
  EXPECT_EQ(fs.files["tune.snd"], "");  // emptied at once
  // 440 is 0x01B8 and so is stored as B8 01; 0 and 65535 are the two ends of a word's range.
  for (std::uint16_t word : {440, 500, 0, 200, 0, 65535}) ASSERT_EQ(writer.WriteWord(word), kOk);
  ASSERT_EQ(writer.Close(), kOk);
  // The s suffix keeps the zero bytes: as a plain C string, the expected text would stop at the
  // first of them.
  EXPECT_EQ(fs.files["tune.snd"], "\xB8\x01\xF4\x01\x00\x00\xC8\x00\x00\x00\xFF\xFF"s);
  ASSERT_EQ(fs.calls.size(), 6u);
  for (const Call& call : fs.calls) {
    EXPECT_EQ(call.kind, Call::kWrite);
    EXPECT_EQ(call.size, 2u);
  }
}

TEST(SongFileWriterTest, AShortWriteIsDiskFullAndKeepsTheWordsBefore) {
  for (std::size_t room : {4, 5}) {  // full at a word's start, or inside it
    MemoryFileSystem fs;
    // Two words take four bytes, so the third finds either no room or room for only one of its two
    // bytes.
    fs.disk_size = room;
    SongFileWriter writer(fs);
    ASSERT_EQ(writer.Create("tune.snd"), kOk);
    EXPECT_EQ(writer.WriteWord(440), kOk);
    EXPECT_EQ(writer.WriteWord(500), kOk);
    EXPECT_EQ(writer.WriteWord(262), kDiskFull) << room;
    // Only the first four bytes are compared, because with room for five, half of the failed word
    // may be left behind them.
    EXPECT_EQ(fs.files["tune.snd"].substr(0, 4), "\xB8\x01\xF4\x01"s) << room;
  }
}

// What a reader meets going through a file as the player does, a record at a
// time (AtEnd, then two words): the words it reads, and how it ends.
struct Walk {
  std::vector<std::uint16_t> words;
  ErrorNumber end = kOk;  // kOk: AtEnd said yes
};

// Reading stops at the first error, and the word that failed is not added. Open is checked with
// EXPECT because ASSERT can only be used in a function that returns void.
Walk WalkThrough(const std::string& bytes) {
  MemoryFileSystem fs;
  fs.files["s"] = bytes;
  SongFileReader reader(fs);
  Walk walk;
  EXPECT_EQ(reader.Open("s"), kOk);
  bool at_end = false;
  while (walk.end == kOk) {
    walk.end = reader.AtEnd(&at_end);
    // Leaves before any read, with end still kOk; that is how a clean end is told from a broken
    // one.
    if (at_end) break;
    for (int field = 0; field < 2 && walk.end == kOk; ++field) {
      std::uint16_t word = 0;
      walk.end = reader.ReadWord(&word);
      if (walk.end == kOk) walk.words.push_back(word);
    }
  }
  for (const Call& call : fs.calls) {
    EXPECT_EQ(call.kind, Call::kRead);
    EXPECT_EQ(call.size, 2u);
  }
  return walk;
}

// AtEnd is asked only between records, so a file that stops inside one ends in kReadPastEnd. With
// 4k+2 bytes, 262 is read as a frequency and the duration after it fails; with 4k+1, a single byte
// is left, AtEnd says no, and the frequency itself fails.
TEST(SongFileReaderTest, ReadsWordsAndStopsAtBrokenEnds) {
  struct Case {
    std::string name, bytes;
    std::vector<std::uint16_t> words;
    ErrorNumber end;
  } cases[] = {
      {"empty", "", {}, kOk},
      {"worked example", "\xB8\x01\xF4\x01\x00\x00\xC8\x00"s, {440, 500, 0, 200}, kOk},
      {"extremes", "\x00\x00\xFF\xFF"s, {0, 65535}, kOk},
      {"4k+1", "\xB8\x01\xF4\x01\x06"s, {440, 500}, kReadPastEnd},
      {"4k+2", "\xB8\x01\xF4\x01\x06\x01"s, {440, 500, 262}, kReadPastEnd},
      {"4k+3", "\xB8\x01\xF4\x01\x06\x01\x32"s, {440, 500, 262}, kReadPastEnd},
  };
  for (const auto& c : cases) {
    const Walk walk = WalkThrough(c.bytes);
    EXPECT_EQ(walk.words, c.words) << c.name;
    EXPECT_EQ(walk.end, c.end) << c.name;
  }
}

// The size in words is rounded down. For 7 bytes it is 3, so the seek lands on byte 6, and the one
// byte left over keeps AtEnd false and is too short for a word.
TEST(SongFileReaderTest, SeekingToTheSizeEndsEvenFilesOnly) {
  struct Case {
    std::size_t size;
    std::uint32_t words;
    bool at_end;
  } cases[] = {{0, 0, true}, {8, 4, true}, {6, 3, true}, {7, 3, false}, {5, 2, false}};
  for (const auto& c : cases) {
    MemoryFileSystem fs;
    fs.files["s"] = std::string(c.size, '\x01');
    SongFileReader reader(fs);
    ASSERT_EQ(reader.Open("s"), kOk);
    std::uint16_t word = 0;
    // Moves off the start first, so that the seek is made from a position other than 0; an empty
    // file has no word to read.
    if (c.size >= 2) {
      ASSERT_EQ(reader.ReadWord(&word), kOk);
    }
    std::uint32_t words = 0;
    ASSERT_EQ(reader.SizeInWords(&words), kOk);
    EXPECT_EQ(words, c.words) << c.size;
    ASSERT_EQ(reader.SeekWord(words), kOk);
    bool at_end = false;
    ASSERT_EQ(reader.AtEnd(&at_end), kOk);
    EXPECT_EQ(at_end, c.at_end) << c.size;
    if (!c.at_end) {
      EXPECT_EQ(reader.ReadWord(&word), kReadPastEnd) << c.size;
    }
  }
}

TEST(SongFileReaderTest, AtEndAndSizeLeaveThePositionAlone) {
  MemoryFileSystem fs;
  fs.files["s"] = "\x01\x00\x02\x00\x03\x00"s;
  SongFileReader reader(fs);
  ASSERT_EQ(reader.Open("s"), kOk);
  std::uint16_t word = 0;
  ASSERT_EQ(reader.ReadWord(&word), kOk);
  // Starts as true, so that an AtEnd that never set it would fail the check below.
  bool at_end = true;
  ASSERT_EQ(reader.AtEnd(&at_end), kOk);
  EXPECT_FALSE(at_end);
  std::uint32_t words = 0;
  ASSERT_EQ(reader.SizeInWords(&words), kOk);
  EXPECT_EQ(words, 3u);
  // Must give the second word: had AtEnd or SizeInWords moved the position, another word or an
  // error would come back.
  ASSERT_EQ(reader.ReadWord(&word), kOk);
  EXPECT_EQ(word, 2);
}

// The system's own refusals, through the real file system.
TEST(RealFileSystemTest, TellsAMissingFileFromAMissingFolder) {
  testing::TempDir dir;
  // A plain file, used below as if it were a folder in the middle of a path.
  testing::WriteFileBytes(dir / "file", "x");
  ::mkdir((dir / "folder").c_str(), 0755);
  RealFileSystem fs;
  SongFileReader reader(fs);
  SongFileWriter writer(fs);
  struct Case {
    std::string path;
    ErrorNumber open, create;
  } cases[] = {
      {dir / "missing.snd", kFileNotFound, kOk},
      {dir / "no/such/folder.snd", kPathNotFound, kPathNotFound},
      {dir / "file/below-a-file.snd", kPathNotFound, kPathNotFound},
      {dir / "folder", kAccessDenied, kAccessDenied},
      {dir / std::string(300, 'n'), kPathNotFound, kPathNotFound},
  };
  for (const auto& c : cases) {
    // Open has to come before Create, which makes missing.snd; the other way round, the file would
    // be found.
    EXPECT_EQ(reader.Open(c.path), c.open) << c.path;
    if (c.open == kOk) reader.Close();
    EXPECT_EQ(writer.Create(c.path), c.create) << c.path;
    // The same writer serves every row, so a file it did create is closed before the next one.
    if (c.create == kOk) writer.Close();
  }
}

TEST(RealFileSystemTest, ASongFileMustAllowPositioning) {
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  int fds[2];
  // This pipe has no name in any folder; it is opened below through its entry in /proc/self/fd, so
  // both ends stay open until then.
  ASSERT_EQ(::pipe(fds), 0);
  RealFileSystem fs;
  SongFileReader reader(fs);
  ::alarm(10);  // a named pipe without a writer must not hang the open
  EXPECT_EQ(reader.Open(dir / "fifo"), kAccessDenied);
  EXPECT_EQ(reader.Open("/proc/self/fd/" + std::to_string(fds[0])), kAccessDenied);
  ::alarm(0);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace songs
