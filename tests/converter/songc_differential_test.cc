// songc against a model of songc(1): generated song sources, full of what a
// reader gets wrong (keywords in any case, signs, $, numbers too large, tabs,
// NUL and high bytes, byte 26, mixed line ends, lines past 255 characters,
// sources past 64 KiB), converted by the real program and compared byte for
// byte with what the manual page says they convert to.
//
// The sources come from a fixed seed, so a failure names a source that
// replays. SONGC_DIFFERENTIAL_SOURCES and SONGC_DIFFERENTIAL_SEED run more, or
// others.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/song_bytes.h"

namespace songs {
namespace {

using testing::Record;
namespace fs = std::filesystem;

// ---- The model, from songc(1) -------------------------------------------------

// A number word as NUMBERS tells: decimal, or hexadecimal after $, with an
// optional + or - in front, the whole word; decimal digits up to 2147483647,
// hexadecimal ones up to $FFFFFFFF; anything else counts as 0. Kept to 16
// bits (modulo 65536), so negative numbers wrap.
std::uint16_t ModelNumber(std::string_view word) {
  bool minus = false;
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
    minus = word.front() == '-';
    word.remove_prefix(1);
  }
  const bool hex = !word.empty() && word.front() == '$';
  if (hex) word.remove_prefix(1);
  if (word.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : word) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return 0;
    }
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    if (value > (hex ? 0xFFFFFFFFULL : 2147483647ULL)) return 0;
  }
  const std::uint64_t kept = minus ? 65536 - value % 65536 : value;
  return static_cast<std::uint16_t>(kept % 65536);
}

// The words of a line: separated by blanks only; a tab is part of a word.
std::vector<std::string_view> ModelWords(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) return words;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    words.push_back(line.substr(start, i - start));
  }
}

// The records a source converts to, as SONG SOURCE and SONG FILE tell.
std::vector<Record> Model(std::string_view source) {
  // A byte 26 ends the text.
  const std::string_view text = source.substr(0, source.find('\x1a'));
  // Lines end with CR, LF or CR LF.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));

  std::vector<Record> records;
  for (std::string_view line : lines) {
    line = line.substr(0, 255);  // only the first 255 characters count
    if (!line.empty() && line.front() == ';') continue;
    const std::vector<std::string_view> words = ModelWords(line);
    if (words.empty()) continue;
    std::string keyword(words[0]);
    for (char& c : keyword)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const auto word = [&](std::size_t n) { return n < words.size() ? words[n] : std::string_view(); };
    std::uint16_t frequency, duration;
    if (keyword == "TONE") {
      frequency = ModelNumber(word(1));
      duration = ModelNumber(word(2));
    } else if (keyword == "WAIT") {
      frequency = 0;
      duration = ModelNumber(word(1));
    } else {
      continue;  // any other line is skipped
    }
    records.push_back({frequency, static_cast<std::uint16_t>(duration * 10 % 65536)});
  }
  return records;
}

// ---- The sources ---------------------------------------------------------------

class SourceMaker {
 public:
  explicit SourceMaker(std::uint64_t seed) : random_(seed) {}

  // One source: a few lines, mixed line ends, now and then a byte 26; or,
  // when |big|, lines past the 64 KiB of a read.
  std::string Source(bool big) {
    std::string source;
    const std::size_t want = big ? 65536 + Below(65536) : 0;
    const int lines = static_cast<int>(Below(12)) + 1;
    for (int k = 0; k < lines || source.size() < want; ++k) {
      source += Line();
      source += LineEnd();
    }
    if (OneIn(30)) source.insert(Below(source.size() + 1), 1, '\x1a');
    return source;
  }

 private:
  std::uint64_t Below(std::uint64_t n) { return random_() % n; }
  bool OneIn(std::uint64_t n) { return Below(n) == 0; }
  template <typename T, std::size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }

  std::string LineEnd() {
    static const char* const kEnds[] = {"\r\n", "\r\n", "\r\n", "\n", "\n", "\r", "\n\r", "\r\r\n", ""};
    return Pick(kEnds);
  }

  // A keyword in any case, or now and then one a letter off.
  std::string Keyword() {
    static const char* const kMisspelt[] = {"TONES", "TON", "WAI", "T0NE", "WAIT;", "\tTONE", "TONE\t",
                                            "TOne\xe9", "", ";TONE",
                                            // Letters with the high bit set, or shifted: no keyword.
                                            "\xd4ONE", "TON\xc5", "\xf4one", "W\x01IT", "wai\x14"};
    std::string word = OneIn(5) ? Pick(kMisspelt) : OneIn(2) ? "TONE" : "WAIT";
    for (char& c : word)
      if (c >= 'A' && c <= 'Z' && OneIn(2)) c = static_cast<char>(c - 'A' + 'a');
    return word;
  }

  std::string Number() {
    static const char* const kOdd[] = {"2147483647",
                                       "2147483648",
                                       "2147483649",
                                       "-2147483648",
                                       "-2147483647",
                                       "4294967295",
                                       "4294967297",
                                       "99999999999",
                                       "$FFFFFFFF",
                                       "$ffffffff",
                                       "$100000000",
                                       "$100000001",
                                       "$1FFFFFFFF",
                                       "-$FFFFFFFF",
                                       "$0000000000FFFF",
                                       "000000000000440",
                                       "+",
                                       "-",
                                       "$",
                                       "+$",
                                       "-$",
                                       "$-1",
                                       "+-1",
                                       "--1",
                                       "12x",
                                       "1.5",
                                       "0x10",
                                       "$1G",
                                       "6553",
                                       "6554",
                                       "-0",
                                       "$0"};
    switch (Below(10)) {
      case 0:
        return Pick(kOdd);
      case 1: {
        std::string hex = "$";
        static const char kDigits[] = "0123456789abcdefABCDEF";
        for (std::uint64_t n = Below(9) + 1; n > 0; --n) hex += kDigits[Below(22)];
        return (OneIn(3) ? (OneIn(2) ? "-" : "+") : "") + hex;
      }
      case 2: {
        // A number with a tab, a NUL or a high byte in it, or around it.
        static const char kBytes[] = {'\t', '\0', '\x80', '\xff', '\x1b', '\x7f'};
        std::string word = std::to_string(Below(70000));
        word.insert(Below(word.size() + 1), 1, kBytes[Below(sizeof kBytes)]);
        return word;
      }
      case 3:
        return (OneIn(2) ? "-" : "+") + std::to_string(Below(100000));
      case 4:
        return std::to_string(Below(4294967296ULL));
      default:
        return std::to_string(Below(OneIn(3) ? 70000 : 5000));
    }
  }

  std::string Blanks() { return std::string(OneIn(4) ? Below(4) + 2 : 1, ' '); }

  // Printable bytes and the odd ones: tabs, NUL, high bytes.
  std::string Junk(std::size_t length) {
    std::string junk;
    while (junk.size() < length) {
      const auto c = static_cast<char>(OneIn(8) ? Below(256) : ' ' + Below(95));
      if (c != '\r' && c != '\n' && c != '\x1a') junk += c;
    }
    return junk;
  }

  std::string Line() {
    switch (Below(20)) {
      case 0:
        return ";" + Junk(OneIn(5) ? Below(400) : Below(40));
      case 1:
        return OneIn(2) ? "" : Blanks();
      case 2:
        return Junk(Below(OneIn(6) ? 400 : 30));
      case 3:
      case 4:
        return LongEntry();
      default:
        return Entry();
    }
  }

  // An entry with the numbers it takes, now and then one more or fewer.
  std::string Entry() {
    std::string line = OneIn(5) ? Blanks() : "";
    const std::string keyword = Keyword();
    line += keyword;
    std::uint64_t numbers = (keyword.size() == 4 && (keyword[0] | 0x20) == 'w') ? 1 : 2;
    if (OneIn(4)) numbers = Below(5);
    for (; numbers > 0; --numbers) line += (OneIn(15) ? "\t" : Blanks()) + Number();
    if (OneIn(6)) line += Blanks();
    return line;
  }

  // An entry whose words reach the 255th character: a number cut there, a
  // keyword after it, or the line's end dropped with the rest.
  std::string LongEntry() {
    std::string line = Keyword() + Blanks() + Number();
    const std::size_t to = 230 + Below(40);
    if (line.size() < to) line += std::string(to - line.size(), ' ');
    line += Number() + Blanks() + Number();
    if (OneIn(2)) line += " TONE 440 25" + Junk(Below(300));
    return line;
  }

  std::mt19937_64 random_;
};

// ---- The program ----------------------------------------------------------------

std::string ReadBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A folder of the test's own, removed at the end.
class Folder {
 public:
  Folder() {
    std::string name = (fs::temp_directory_path() / "songc-differential-XXXXXX").string();
    if (mkdtemp(name.data())) path_ = name;
  }
  ~Folder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Conversion {
  int status;
  std::string song;
  std::string output;  // standard output and standard error
};

// Runs songc on |source| in |folder|, in a session of its own, so that it has
// no terminal to show messages on: they would go to standard error.
Conversion RunSongc(const Folder& folder, std::string_view source) {
  const fs::path in = folder.path() / "in.txt", out = folder.path() / "out.snd", log = folder.path() / "log";
  WriteBytes(in, source);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::string program = SONGC_PATH, in_arg = in.string(), out_arg = out.string();
  char* argv[] = {program.data(), in_arg.data(), out_arg.data(), nullptr};
  pid_t pid = -1;
  const int err = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (err != 0) return {-1, {}, "posix_spawn failed"};
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0) {
  }
  const int status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  return {status, ReadBytes(out), ReadBytes(log)};
}

// |bytes| with every byte outside printable ASCII written as \xNN, cut to
// |most| characters.
std::string Escaped(std::string_view bytes, std::size_t most = 2000) {
  std::string text;
  for (const char c : bytes.substr(0, most)) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 32 && b < 127 && b != '\\') {
      text += c;
    } else {
      static const char kHex[] = "0123456789abcdef";
      text += std::string("\\x") + kHex[b >> 4] + kHex[b & 15];
    }
  }
  if (bytes.size() > most) text += "... (" + std::to_string(bytes.size()) + " bytes)";
  return text;
}

std::uint64_t FromEnvironment(const char* name, std::uint64_t otherwise) {
  const char* value = std::getenv(name);
  return value ? std::strtoull(value, nullptr, 0) : otherwise;
}

// The sources are shared among shards, each a test of its own, so that CTest
// runs them side by side.
constexpr int kShards = 20;

class SongcDifferentialTest : public ::testing::TestWithParam<int> {};

TEST_P(SongcDifferentialTest, ConvertsAsTheManualPageSays) {
  const std::uint64_t total = FromEnvironment("SONGC_DIFFERENTIAL_SOURCES", 10000);
  const std::uint64_t seed = FromEnvironment("SONGC_DIFFERENTIAL_SEED", 20261224);
  Folder folder;
  ASSERT_FALSE(folder.path().empty());
  int failures = 0;
  for (std::uint64_t n = static_cast<std::uint64_t>(GetParam()); n < total; n += kShards) {
    SourceMaker maker(seed * 1000003 + n);
    // One in 97 is big, spread over the shards.
    const std::string source = maker.Source(n % 97 == 5);
    const std::string want = testing::Song(Model(source));
    const Conversion got = RunSongc(folder, source);
    if (got.status == 0 && got.output.empty() && got.song == want) continue;
    ADD_FAILURE() << "source " << n << " (seed " << seed << "): \"" << Escaped(source) << "\"\n"
                  << "  status " << got.status << ", output \"" << Escaped(got.output) << "\"\n"
                  << "  song file \"" << Escaped(got.song, 400) << "\"\n"
                  << "  expected  \"" << Escaped(want, 400) << "\"";
    if (++failures == 3) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, SongcDifferentialTest, ::testing::Range(0, kShards));

// The model itself, on the manual page's own examples.
TEST(SongcModelTest, FollowsTheManualPagesExamples) {
  EXPECT_EQ(testing::Song(Model("TONE 440 50\nWAIT 20\n")),
            std::string("\xb8\x01\xf4\x01\x00\x00\xc8\x00", 8));
  for (const auto& [word, value] : std::vector<std::pair<std::string, int>>{{"$1B8", 440},
                                                                            {"$1b8", 440},
                                                                            {"-1", 65535},
                                                                            {"-$10", 65520},
                                                                            {"70000", 4464},
                                                                            {"12x", 0},
                                                                            {"1.5", 0},
                                                                            {"0x10", 0},
                                                                            {"+", 0},
                                                                            {"$", 0},
                                                                            {"2147483647", 65535},
                                                                            {"2147483648", 0},
                                                                            {"$FFFFFFFF", 65535},
                                                                            {"$100000000", 0}})
    EXPECT_EQ(ModelNumber(word), value) << word;
  EXPECT_EQ(Model("WAIT 6554")[0].duration, 4);
  EXPECT_EQ(Model("WAIT 6553")[0].duration, 65530);
  EXPECT_TRUE(Model(";TONE 1 1\r\n  ;TONE 1 1\r\nTONE\t1 1\r\nTONX 1 1\r\n\r\n").empty());
  EXPECT_EQ(Model("TONE 440 2\x1a"
                  "5")
                .size(),
            1u);
}

}  // namespace
}  // namespace songs
