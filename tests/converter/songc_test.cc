// songc end to end, at a real terminal: console bytes, standard output, exit
// status and the song file made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "common/runtime_error.h"
#include "tests/support/broken_pipe.h"
#include "tests/support/file_bytes.h"
#include "tests/support/job_shell.h"
#include "tests/support/pty_process.h"
#include "tests/support/song_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged_user.h"

namespace songs {
namespace {

using testing::PtyOptions;
using testing::PtyProcess;
using testing::ReadFileBytes;
using testing::Song;
using testing::TempDir;
using testing::WriteFileBytes;

// The usage is compared whole, so its CR LF line ends, the empty line before and after it, and
// each blank count. Its heading says 1.00, while the heading of a read error says 1.00.00.
const char kUsage[] =
    "\r\n"
    "- Plovik Chat Music Converter 1.00\r\n"
    "\r\n"
    "Syntax:\r\n"
    "       SONGC <in_file> <out_file>\r\n"
    "\r\n"
    "  <in_file>   : Text-File with special entries. See docs for help.\r\n"
    "  <out_file>  : Compiled file to use with Plovik Chat.\r\n"
    "\r\n";

// What one finished run left behind. The console and standard output are kept apart because the
// tests check which of the two a message went to: usage and source errors belong on the console,
// run-time error reports on standard output.
struct Outcome {
  int status;
  std::string console;
  std::string standard_output;
};

// Runs songc to its end inside |dir|, so that relative names in |args| mean files of that folder.
// |program| is there for the permission test, which runs a copy.
Outcome RunSongc(const std::vector<std::string>& args, const TempDir& dir, PtyOptions options = {},
                 const std::string& program = SONGC_PATH) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  // This replaces any folder the caller set in |options|; the other options pass through as given.
  options.cwd = dir.path();
  PtyProcess songc(argv, options);
  // The wait comes before the two texts are read, so that they are taken from a program that has
  // ended and not from one still writing.
  const int status = songc.Wait();
  return {status, songc.console(), songc.standard_output()};
}

// Converts |source| and gives the song file's bytes; the run must be clean.
std::string Convert(std::string_view source) {
  // A new folder for each call means that a song file read below can't be left over from an
  // earlier case.
  TempDir dir;
  WriteFileBytes(dir / "in.txt", source);
  const Outcome run = RunSongc({"in.txt", "out.snd"}, dir);
  // These are EXPECTs, so a failed run still reaches the read below. A song file that was not made
  // then reads as "<missing>", which differs from the empty string of an empty song.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, "");
  EXPECT_EQ(run.standard_output, "");
  return ReadFileBytes(dir / "out.snd");
}

// Suits only the tests that put nothing into the folder themselves; the others compare
// FolderEntries before and after the run.
bool FolderIsEmpty(const TempDir& dir) { return std::filesystem::is_empty(dir.path()); }

// Gives names only, without going into subfolders. A set compares equal whatever order the folder
// is listed in. A file whose contents changed goes unnoticed here, so tests that care about that
// read its bytes as well.
std::set<std::string> FolderEntries(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(SongcTest, ConvertsTheWorkedExample) {
  // Each entry is two 16-bit numbers, low byte first: 440 is 0x01B8, giving B8 01, and 50 is
  // stored times ten, 500 or 0x01F4, giving F4 01. WAIT is an entry with tone 0, and its 20
  // becomes 200, C8 00. The length 8 must be given, since the string would otherwise end at the
  // first zero byte.
  EXPECT_EQ(Convert("TONE 440 50\r\nWAIT 20\r\n"), std::string("\xB8\x01\xF4\x01\x00\x00\xC8\x00", 8));
}

// Numbers keep their low 16 bits, and a duration is multiplied by ten first. So 70000 - 65536
// gives 4464, -1 gives 65535, WAIT 6554 gives 65540 - 65536 = 4, and WAIT -1 gives -10, stored as
// 65526. 6553 is the largest duration that does not wrap. A number that is missing or can't be
// read counts as 0, and the entry is still written.
TEST(SongcTest, ConvertsEachKindOfLine) {
  struct Case {
    std::string line;
    std::string song;
  } cases[] = {
      {"WAIT 50", Song({{0, 500}})},
      {"TONE 440 25", Song({{440, 250}})},
      {"tone 440 25", Song({{440, 250}})},
      {"Tone 440 25", Song({{440, 250}})},
      {"TONE 440 25 loud", Song({{440, 250}})},
      {"TONE $1B8 $19", Song({{440, 250}})},
      {"  TONE   440    25  ", Song({{440, 250}})},
      {"TONE 440", Song({{440, 0}})},
      {"WAIT", Song({{0, 0}})},
      {"TONE x 10", Song({{0, 100}})},
      {"TONE -1 1", Song({{65535, 10}})},
      {"TONE 70000 1", Song({{4464, 10}})},
      {"WAIT 6554", Song({{0, 4}})},
      {"WAIT -1", Song({{0, 65526}})},
      {"TONE 65535 6553", Song({{65535, 65530}})},
      {";TONE 440 25", ""},
      // Lines that are neither a comment nor an entry yield nothing.
      {"", ""},
      {" ;TONE 440 25", ""},
      {"TONE\t440\t25", ""},
      {"TONES 440 25", ""},
      {"PAUSE 10", ""},
  };
  // Each line is converted alone, so an empty song shows that this line yielded nothing. The
  // quotes in the message make leading and trailing blanks visible.
  for (const auto& c : cases) EXPECT_EQ(Convert(c.line + "\r\n"), c.song) << '"' << c.line << '"';
}

// A line counts up to its 255th character. "TONE 440 25" is 11 characters, so 244 blanks fill the
// line and the "99 TONE 1 1" behind them is lost. "WAIT " and 249 blanks make 254, so only the 1
// of 12345 remains and the duration is 10. Byte 26 ends the source wherever it stands, even within
// a number: 2 is left of 25, giving 20. That literal is in two pieces because the 5 would
// otherwise be read as part of the hexadecimal escape.
TEST(SongcTest, FollowsTheLineRules) {
  // With its semicolon the comment is 300 characters long. The part past the 255th must be skipped
  // too, and must not be taken for a line of its own.
  const std::string long_comment = ";" + std::string(299, 'c');
  struct Case {
    std::string name, source, song;
  } cases[] = {
      {"empty source", "", ""},
      {"comments only", ";one\r\n;two\r\n", ""},
      {"CR alone", "TONE 440 25\rWAIT 10\r", Song({{440, 250}, {0, 100}})},
      {"LF alone", "TONE 440 25\nWAIT 10\n", Song({{440, 250}, {0, 100}})},
      {"mixed line ends", "WAIT 1\r\nWAIT 2\nWAIT 3\rWAIT 4", Song({{0, 10}, {0, 20}, {0, 30}, {0, 40}})},
      {"LF CR is two line ends", "WAIT 1\n\rWAIT 2\r\n", Song({{0, 10}, {0, 20}})},
      {"last line without a line end", "TONE 440 25", Song({{440, 250}})},
      {"line end at the very end adds no line", "WAIT 1\r\n", Song({{0, 10}})},
      {"byte 26 after a line end", "TONE 440 25\r\n\x1ATONE 880 25\r\n", Song({{440, 250}})},
      {"byte 26 inside a line",
       "TONE 440 2\x1A"
       "5",
       Song({{440, 20}})},
      {"long comment", long_comment + "\r\nWAIT 7\r\n", Song({{0, 70}})},
      {"characters after the 255th are dropped",
       "TONE 440 25" + std::string(244, ' ') + "99 TONE 1 1\r\nWAIT 2\r\n", Song({{440, 250}, {0, 20}})},
      {"a cut word", "WAIT " + std::string(249, ' ') + "12345\r\n", Song({{0, 10}})},
  };
  for (const auto& c : cases) EXPECT_EQ(Convert(c.source), c.song) << c.name;
}

// Tries none, one and three arguments; two is the count that converts. The usage goes to the
// console with status 1, and standard output stays empty.
TEST(SongcTest, WrongArgumentCountsShowTheUsageAndCreateNothing) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"a.txt"}, {"a.txt", "b.snd", "c"}}) {
    TempDir dir;
    const Outcome run = RunSongc(args, dir);
    EXPECT_EQ(run.console, kUsage);
    EXPECT_EQ(run.standard_output, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(FolderIsEmpty(dir));
  }
}

// The two options count only as the sole argument. With a second word, "--help" is the name of a
// source that does not exist, hence status 2 and the name in capitals; with three words the count
// is wrong and the usage appears with status 1. The answers end their lines with a bare LF, unlike
// the console's messages.
TEST(SongcTest, HelpAndVersionAloneAnswerOnStandardOutput) {
  const std::string open_error = " - Plovik Chat Music Converter 1.00.00\r\n   Error reading file : ";
  struct Case {
    std::vector<std::string> args;
    std::string standard_output, console;
    int status;
  } cases[] = {
      {{"--help"},
       "Usage: songc in_file out_file\n"
       "       songc --help | --version\n"
       "Turns the plain-text tune in_file into the song file out_file.\n"
       "See man songc for the source format, the messages and the exit statuses.\n",
       "",
       0},
      {{"--version"}, "songc 1.0.0\n", "", 0},
      // With another word they are file names, as any other.
      {{"--help", "out.snd"}, "", open_error + "--HELP\r\n", 2},
      {{"--version", "out.snd"}, "", open_error + "--VERSION\r\n", 2},
      {{"--help", "--version"}, "", open_error + "--HELP\r\n", 2},
      {{"--version", "a.txt", "b.snd"}, "", kUsage, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TempDir dir;
    const Outcome run = RunSongc(c.args, dir);
    EXPECT_EQ(run.standard_output, c.standard_output);
    EXPECT_EQ(run.console, c.console);
    EXPECT_EQ(run.status, c.status);
    // Also shows that "out.snd" is not made when the first word turns out to be a missing source.
    EXPECT_TRUE(FolderIsEmpty(dir));
  }
}

TEST(SongcTest, FileNamesAreUsedWhole) {
  TempDir dir;
  // This name has 112 characters and two blanks, the song's name below has 124. A name that was
  // cut, or split at a blank, would make the open fail or put the song under another name, and the
  // read at the end would miss it.
  const std::string source = "my tune " + std::string(100, 's') + ".txt";
  const std::string song = std::string(120, 'o') + ".snd";
  WriteFileBytes(dir / source, "WAIT 1\r\n");
  const Outcome run = RunSongc({source, song}, dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFileBytes(dir / song), Song({{0, 10}}));
}

// The source has to be opened before the song file is created or emptied; in the other order a
// mistyped source name would cost the user an earlier song. The status tells the causes apart: 2
// for a missing file, 3 for a missing folder, 5 for a folder given as the source.
TEST(SongcTest, ASourceThatCannotBeOpenedLeavesTheSongFileAsItWas) {
  const std::string earlier = Song({{440, 250}, {0, 100}, {880, 500}});
  struct Case {
    std::string name, source, shown;
    int status;
  } cases[] = {
      {"missing file", "tune.txt", "TUNE.TXT", 2},
      {"missing folder", "no/such/tune.txt", "NO/SUCH/TUNE.TXT", 3},
      {"a folder", "folder", "FOLDER", 5},
  };
  for (const auto& c : cases) {
    for (const bool song_exists : {true, false}) {
      SCOPED_TRACE(c.name + (song_exists ? ", over an earlier song file" : ", no song file yet"));
      TempDir dir;
      ::mkdir((dir / "folder").c_str(), 0755);
      if (song_exists) WriteFileBytes(dir / "out.snd", earlier);
      // Taken after the folder and the earlier song are in place, so that a difference can only
      // come from the run.
      const std::set<std::string> before = FolderEntries(dir);
      const Outcome run = RunSongc({c.source, "out.snd"}, dir);
      EXPECT_EQ(run.console,
                " - Plovik Chat Music Converter 1.00.00\r\n   Error reading file : " + c.shown + "\r\n");
      EXPECT_EQ(run.standard_output, "");
      EXPECT_EQ(run.status, c.status);
      EXPECT_EQ(FolderEntries(dir), before) << "something was created";
      if (song_exists) {
        // The list of names can't show that the song file was emptied or rewritten, so its bytes
        // are compared too.
        EXPECT_EQ(ReadFileBytes(dir / "out.snd"), earlier);
      }
    }
  }
}

TEST(SongcTest, PermissionsApplyToTheSourceAndTheSongFile) {
  // The folder is opened to everyone below because songc may run as another user than the test,
  // and that user must be able to create b.snd in it.
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  WriteFileBytes(dir / "secret.txt", "WAIT 1\r\n");
  ::chmod((dir / "secret.txt").c_str(), 0000);
  WriteFileBytes(dir / "readonly.txt", "WAIT 1\r\n");
  ::chmod((dir / "readonly.txt").c_str(), 0444);
  WriteFileBytes(dir / "locked.snd", "keep");
  ::chmod((dir / "locked.snd").c_str(), 0444);
  // Root may read and write files whatever their mode, so under root the refusals below would not
  // happen. The privileges are dropped in the child only; the test itself keeps its own.
  const PtyOptions as_user{.before_exec = testing::DropRootPrivileges};
  const std::string songc = testing::CopyOfProgram(SONGC_PATH, dir);

  // A source that may not be read is reported like one that can't be opened: on the console, with
  // status 5.
  Outcome run = RunSongc({"secret.txt", "a.snd"}, dir, as_user, songc);
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.console, " - Plovik Chat Music Converter 1.00.00\r\n   Error reading file : SECRET.TXT\r\n");

  // Reading needs no write permission on the source, so a read-only one converts normally.
  run = RunSongc({"readonly.txt", "b.snd"}, dir, as_user, songc);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFileBytes(dir / "b.snd"), Song({{0, 10}}));

  // This source has just been shown to open, so the 5 can only come from the song file. It is told
  // from the source's 5 by where the message goes: a report on standard output.
  run = RunSongc({"readonly.txt", "locked.snd"}, dir, as_user, songc);
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(run.standard_output, RuntimeErrorText(5, CheckLocation::kCreateSongFile));
  EXPECT_EQ(ReadFileBytes(dir / "locked.snd"), "keep");
}

// The numbers match those of a source that can't be opened, 3 for a missing folder and 5 for a
// folder, but here they come as a run-time error report on standard output and the console stays
// empty.
TEST(SongcTest, ASongFileThatCannotBeCreatedEndsInTheReport) {
  struct Case {
    std::string song;
    std::string report;
  } cases[] = {
      {"no/such/folder/out.snd", "Runtime error 003 at 0000:0011.\r\n"},
      {"folder", "Runtime error 005 at 0000:0011.\r\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ::mkdir((dir / "folder").c_str(), 0755);
    WriteFileBytes(dir / "in.txt", "WAIT 1\r\n");
    const Outcome run = RunSongc({"in.txt", c.song}, dir);
    EXPECT_EQ(run.standard_output, c.report) << c.song;
    EXPECT_EQ(run.console, "") << c.song;
    // "Runtime error " is 14 characters long, so the three digits start at index 14: "003" becomes
    // 3, which must also be the exit status.
    EXPECT_EQ(run.status, std::stoi(c.report.substr(14, 3))) << c.song;
  }
}

// Creating the song file would empty the source before it was read. The names cover the same
// spelling, a longer relative one, a symbolic link, a hard link and the absolute path; the hard
// link can't be found out by comparing paths, even resolved ones.
TEST(SongcTest, RefusesToWriteOverItsOwnSource) {
  TempDir dir;
  const std::string tune = "TONE 440 25\r\n";
  WriteFileBytes(dir / "tune.txt", tune);
  ::symlink("tune.txt", (dir / "link.txt").c_str());
  ::link((dir / "tune.txt").c_str(), (dir / "hard.txt").c_str());
  for (const std::string& song :
       std::vector<std::string>{"tune.txt", "./tune.txt", "link.txt", "hard.txt", dir / "tune.txt"}) {
    const Outcome run = RunSongc({"tune.txt", song}, dir);
    EXPECT_EQ(run.status, 5) << song;
    EXPECT_EQ(run.standard_output, RuntimeErrorText(5, CheckLocation::kSourceIsSongFile)) << song;
    EXPECT_EQ(run.console, "") << song;
    // The source is shared by all turns of the loop, so it is checked after each one, which ties
    // any damage to the name that caused it.
    EXPECT_EQ(ReadFileBytes(dir / "tune.txt"), tune) << song;
  }
}

// Neither file exists yet, so there are no two files to compare, and the answer has to come from
// where the names lead. The status is 5 with a report on standard output, not the 2 that a missing
// source gets otherwise.
TEST(SongcTest, RefusesASongFileThatWouldBeItsOwnSourceOnceCreated) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    std::string source, song;
  } cases[] = {
      {"the same new name twice", {}, "new.snd", "new.snd"},
      {"the same new name, spelt two ways", {}, "./new.snd", "new.snd"},
      {"a source that is a dangling link to the song file", {{"src.txt", "out.snd"}}, "src.txt", "out.snd"},
      {"a song file that is a dangling link to the source", {{"out.snd", "src.txt"}}, "src.txt", "out.snd"},
      {"a chain of dangling links", {{"a.txt", "b.txt"}, {"b.txt", "out.snd"}}, "a.txt", "out.snd"},
      {"a link to the folder", {{"here", "."}}, "here/new.snd", "new.snd"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // A symbolic link can be made before its target exists, which is how the dangling ones come
    // about. The link's name is created in the folder; the target is only stored as text.
    for (const auto& [name, target] : c.links) ::symlink(target.c_str(), (dir / name).c_str());
    // The dangling links are already in this list, so a file created through one of them shows up
    // as an extra name.
    const std::set<std::string> before = FolderEntries(dir);
    const Outcome run = RunSongc({c.source, c.song}, dir);
    EXPECT_EQ(run.status, 5) << c.name;
    EXPECT_EQ(run.standard_output, RuntimeErrorText(5, CheckLocation::kSourceIsSongFile)) << c.name;
    EXPECT_EQ(run.console, "") << c.name;
    EXPECT_EQ(FolderEntries(dir), before) << c.name << ": something was created";
  }
  // The same name in two folders is two files.
  TempDir dir;
  ::mkdir((dir / "other").c_str(), 0755);
  // The counterpart to the cases above: equal last parts of the names must not be enough. The run
  // gets past that check and ends as for any missing source, with 2 and not 3, because the folder
  // "other" does exist.
  const Outcome run = RunSongc({"other/new.snd", "new.snd"}, dir);
  EXPECT_EQ(run.status, 2);
  EXPECT_FALSE(std::filesystem::exists(dir / "new.snd"));
}

// /dev/full can be opened but refuses each write for lack of space, so the failure comes after the
// song file's creation. The report names another place for it, 0013 instead of 0011. The song is a
// single entry of four bytes, so the error must be noticed even when little is written.
TEST(SongcTest, AFullDiskEndsInItsReport) {
  TempDir dir;
  WriteFileBytes(dir / "in.txt", "TONE 440 25\r\n");
  const Outcome run = RunSongc({"in.txt", "/dev/full"}, dir);
  EXPECT_EQ(run.standard_output, "Runtime error 101 at 0000:0013.\r\n");
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.console, "");
}

TEST(SongcTest, NoFreeFileHandleEndsInItsReport) {
#ifdef SONGS_SANITIZE
  GTEST_SKIP() << "the sanitizers' own checks need free file handles";
#endif
  TempDir dir;
  WriteFileBytes(dir / "in.txt", "WAIT 1\r\n");
  // Every handle taken but three, which the copy of standard error, the
  // console's terminal and the source get.
  const PtyOptions options{.before_exec = [] {
    // The low limit keeps the filling short. Limits pass through exec, so songc starts with this
    // one.
    rlimit limit{64, 64};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    // Lowering the limit closes nothing that is open already. Clearing 3 to 63 first gives the
    // count below a known start.
    for (int fd = 3; fd < 64; ++fd) ::close(fd);
    int last = -1;
    // open takes the lowest free number, so the loop runs until the table is full and |last| is
    // its highest handle, 63. Without O_CLOEXEC these handles stay open in songc.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) last = fd;
    // Frees 63, 62 and 61. With one more free, the song file could be created; with one fewer, an
    // earlier open would fail and the error would be a different one.
    for (int fd = last; fd > last - 3; --fd) ::close(fd);
  }};
  const Outcome run = RunSongc({"in.txt", "out.snd"}, dir, options);
  EXPECT_EQ(run.standard_output, RuntimeErrorText(4, CheckLocation::kCreateSongFile));
  EXPECT_EQ(run.status, 4);
}

TEST(SongcTest, AReadFaultEndsInItsReport) {
  TempDir dir;
  // Reading a process's memory from address 0 fails with an I/O error.
  const Outcome run = RunSongc({"/proc/self/mem", "out.snd"}, dir);
  // The file opens without trouble and fails at the read, so this is a run-time error report and
  // not the console's message for a source that can't be opened.
  EXPECT_EQ(run.standard_output, RuntimeErrorText(161, CheckLocation::kReadSource));
  EXPECT_EQ(run.status, 161);
  // The song file is created before the first read, so it exists but is empty; a missing one would
  // read as "<missing>".
  EXPECT_EQ(ReadFileBytes(dir / "out.snd"), "");
}

TEST(SongcTest, CtrlCNeverCutsAConversion) {
  TempDir dir;
  std::string source, song;
  // 400000 entries of four bytes make a song of 1600000 bytes, long enough for the key to arrive
  // during the conversion. The tones run through 100 to 1099, so that a lost or repeated stretch
  // shows in the comparison.
  for (int i = 0; i < 400000; ++i) {
    source += "TONE " + std::to_string(100 + i % 1000) + " 1\r\n";
    song += Song({{100 + i % 1000, 10}});
  }
  WriteFileBytes(dir / "long.txt", source);
  // Started directly, as RunSongc returns only after the program has ended and the key must be
  // typed before that.
  PtyProcess songc({SONGC_PATH, "long.txt", "long.snd"}, {.cwd = dir.path()});
  // Once the song file is there, the conversion is under way.
  for (int i = 0; i < 500 && !std::filesystem::exists(dir / "long.snd"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Byte 3 is what Ctrl-C sends. The terminal turns it into an interrupt signal for songc.
  songc.Type("\x03");
  // The interrupt is put off, not forgotten: the song is finished first, and the status is still
  // 255.
  EXPECT_EQ(songc.Wait(), 255);
  EXPECT_TRUE(songc.console().ends_with("^C\r\n")) << songc.console();
  EXPECT_EQ(songc.standard_output(), "");
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both songs, over a megabyte each, on
  // a failure.
  EXPECT_TRUE(ReadFileBytes(dir / "long.snd") == song) << "the song file is not whole";
}

// Waits until the process |pid| sleeps in a system call.
bool WaitUntilWaiting(int pid) {
  // Looks up to 500 times, 2 ms apart, so about a second at the least before giving up. The
  // callers ASSERT the result, because typing Ctrl-C to a program that is not waiting would test
  // something else.
  for (int i = 0; i < 500; ++i) {
    if (testing::ProcessState(pid) == 'S') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST(SongcTest, CtrlCEndsAWaitForTheSourceAtOnce) {
  // A source that keeps songc waiting in a system call: Ctrl-C ends it there,
  // with "^C" and a line end, status 255 and no report. The song file stays
  // as far as it was written, and is not made while the source's open waits.
  struct Case {
    // |before_exec| is left empty where the source needs no preparation. |song_made| tells a wait
    // in the source's open, before the song file exists, from a wait in its read, after it was
    // created.
    std::string name, source;
    std::function<void()> before_exec;
    bool song_made;
  } cases[] = {
      // Its open waits for a writer.
      {"a named pipe with no writer", "fifo", {}, false},
      // Its read waits: songc holds the pipe's only writer itself.
      {"an idle pipe", "/dev/stdin",
       [] {
         int idle[2];
         // The read end takes the place of standard input, which /dev/stdin leads to. The write
         // end, idle[1], is deliberately not closed: while it is open, the read blocks instead of
         // reporting the end of the file.
         if (::pipe(idle) == 0) ::dup2(idle[0], STDIN_FILENO);
       },
       true},
      // Its read waits for a line.
      {"the terminal", "/dev/tty", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ::mkfifo((dir / "fifo").c_str(), 0644);
    PtyProcess songc({SONGC_PATH, c.source, "out.snd"}, {.cwd = dir.path(), .before_exec = c.before_exec});
    ASSERT_TRUE(WaitUntilWaiting(songc.pid()));
    // One sighting of a sleeping process may also be a short sleep while it starts. The extra 20
    // ms give songc time to reach the open or read that is meant.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    songc.Type("\x03");
    // The limit of five seconds turns a Ctrl-C without effect into a failure, where a source that
    // brings nothing could hold the test up for good.
    EXPECT_EQ(songc.Wait(std::chrono::seconds(5)), 255);
    EXPECT_TRUE(songc.console().ends_with("^C\r\n")) << songc.console();
    EXPECT_EQ(songc.console().find("Error reading file"), std::string::npos) << songc.console();
    EXPECT_EQ(songc.standard_output(), "");
    EXPECT_EQ(ReadFileBytes(dir / "out.snd"), c.song_made ? "" : "<missing>");
  }
}

TEST(SongcTest, ACtrlCThatTheCallerIgnoresStaysIgnored) {
  // As for a shell script's background job: Ctrl-C, meant for the script,
  // does not stop songc, which converts what the named pipe brings.
  TempDir dir;
  ::mkfifo((dir / "fifo").c_str(), 0644);
  // An ignored signal stays ignored through exec, whereas a handler would be reset, so this is how
  // songc can find SIGINT ignored at its start. It must not install its own handling over that.
  PtyProcess songc({SONGC_PATH, "fifo", "out.snd"},
                   {.cwd = dir.path(), .before_exec = [] { std::signal(SIGINT, SIG_IGN); }});
  ASSERT_TRUE(WaitUntilWaiting(songc.pid()));
  songc.Type("\x03");
  // Gives the signal time to take effect before any data arrives; a songc that did stop would be
  // gone by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Opening the pipe for writing lets songc's waiting open go on, and closing it afterwards ends
  // the source, so that the conversion can finish with status 0.
  WriteFileBytes(dir / "fifo", "TONE 440 25\r\n");
  EXPECT_EQ(songc.Wait(std::chrono::seconds(5)), 0);
  EXPECT_EQ(ReadFileBytes(dir / "out.snd"), Song({{440, 250}}));
  EXPECT_EQ(songc.standard_output(), "");
}

TEST(SongcTest, APipeWithNoReaderFailsTheWriteWithItsErrorNumber) {
  // SIGPIPE kills neither the conversion nor the report: a song file written
  // into a pipe whose reader has gone fails with EPIPE, "any other error"...
  std::string many;
  // 40000 entries make 160000 bytes of song, more than the 65536 a Linux pipe holds by default. So
  // songc can't have written everything before the reader goes.
  for (int i = 0; i < 40000; ++i) many += "TONE 440 1\r\n";
  TempDir dir;
  WriteFileBytes(dir / "many.txt", many);
  int pipe_fds[2];
  // Without O_CLOEXEC songc would inherit the read end as well, the pipe would keep a reader, and
  // the write would block instead of failing.
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);  // the test holds the only reader
  const int reader = pipe_fds[0], writer = pipe_fds[1];
  {
    // dup2 gives standard output a copy of the writer that lacks the close-on-exec flag, so it is
    // still open in songc, where /dev/stdout leads to it.
    PtyProcess songc({SONGC_PATH, "many.txt", "/dev/stdout"},
                     {.cwd = dir.path(), .before_exec = [&] { ::dup2(writer, STDOUT_FILENO); }});
    ::close(writer);
    // As head -c4 does: four bytes read, and the reader gone.
    char first[4];
    // A read from a pipe may bring fewer bytes than asked for, so the loop adds them up to four. A
    // result of 0 or less means that songc ended or failed early, and stops the test.
    for (std::size_t got = 0; got < sizeof first;) {
      const ssize_t n = ::read(reader, first + got, sizeof first - got);
      ASSERT_GT(n, 0);
      got += static_cast<std::size_t>(n);
    }
    ::close(reader);
    EXPECT_EQ(songc.Wait(std::chrono::seconds(10)), kGeneralFailure);
    EXPECT_EQ(songc.console(), "");
  }
  // ... and a report that cannot be written leaves the status as its error
  // number (songc tune.txt nodir/x.snd | true).
  WriteFileBytes(dir / "tune.txt", "TONE 440 25\r\n");
  // "nodir" does not exist, so creating the song file fails and the report is due on a standard
  // output that can't take it.
  PtyProcess songc({SONGC_PATH, "tune.txt", "nodir/x.snd"},
                   {.cwd = dir.path(), .before_exec = testing::OutputToAPipeWithNoReader});
  EXPECT_EQ(songc.Wait(std::chrono::seconds(10)), kPathNotFound);
  EXPECT_EQ(songc.console(), "");
}

TEST(SongcTest, WithoutATerminalTheConsoleIsStandardError) {
  TempDir dir;
  // The same message as at a terminal, byte for byte with its CR LF line ends and status 2, must
  // turn up on standard error. Standard output still stays empty.
  const testing::DetachedRun run =
      testing::RunWithoutTerminal({SONGC_PATH, "missing.txt", "out.snd"}, {.cwd = dir.path()});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.standard_error,
            " - Plovik Chat Music Converter 1.00.00\r\n   Error reading file : MISSING.TXT\r\n");
  EXPECT_EQ(run.standard_output, "");
}

// If the song file got number 1 or 2, a report or a console message would be written into the
// song. The expected contents rule that out: "<missing>" or an empty file, with the usual status.
TEST(SongcTest, AClosedStandardDescriptorIsNeverTheSongFile) {
  // Closed by the shell (2>&-, >&-, <&-), a descriptor is the lowest free one,
  // which the song file or the terminal would take.
  struct Case {
    std::string name;
    int closed;
    std::string source;
    bool at_terminal;
    // The typed line is followed by byte 4, Ctrl-D, the terminal's end of file. With standard
    // input closed the line must not be converted: the source counts as empty and the run succeeds
    // with an empty song.
    std::string typed;
    int status;
    std::string song;
  } cases[] = {
      // The source's open fails before the song file is made.
      {"standard error, with no terminal: the console", STDERR_FILENO, "nosuch.txt", false, "", 2,
       "<missing>"},
      {"standard output, with no terminal: the report", STDOUT_FILENO, "/proc/self/mem", false, "", 161, ""},
      {"standard input as the source", STDIN_FILENO, "/dev/stdin", true, "TONE 440 25\n\x04", 0, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const int closed = c.closed;
    const auto close_it = [closed] { ::close(closed); };
    // No exit status has this value, so a run that was not waited for can't pass for a result.
    int status = -1;
    if (c.at_terminal) {
      PtyProcess songc({SONGC_PATH, c.source, "out.snd"}, {.cwd = dir.path(), .before_exec = close_it});
      songc.Type(c.typed);
      status = songc.Wait();
    } else {
      status = testing::RunWithoutTerminal({SONGC_PATH, c.source, "out.snd"},
                                           {.cwd = dir.path(), .before_exec = close_it})
                   .status;
    }
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(ReadFileBytes(dir / "out.snd"), c.song) << c.name;
  }
}

// Every example converts silently; the alert's song (hexadecimal numbers, LF line
// ends) is checked byte for byte.
TEST(SongcTest, ConvertsTheExamples) {
  // Stays empty when the folder holds no alert.txt, and then the comparison at the end fails. That
  // also catches an examples folder with nothing in it.
  std::string alert;
  for (const auto& entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
    if (entry.path().extension() != ".txt") continue;
    TempDir dir;
    // songc runs inside |dir|, so EXAMPLES_DIR must be an absolute path for this name to lead
    // anywhere.
    const Outcome run = RunSongc({entry.path().string(), "out.snd"}, dir);
    EXPECT_EQ(run.status, 0) << entry.path();
    EXPECT_EQ(run.console, "") << entry.path();
    const std::string song = ReadFileBytes(dir / "out.snd");
    // An example whose lines were all passed over as unknown would also end silently with status
    // 0; the size shows that it yields entries.
    EXPECT_GT(song.size(), 0u) << entry.path();
    if (entry.path().filename() == "alert.txt") alert = song;
  }
  EXPECT_EQ(alert, Song({{880, 80}, {440, 80}, {880, 80}, {440, 80}, {880, 160}}));
}

}  // namespace
}  // namespace songs
