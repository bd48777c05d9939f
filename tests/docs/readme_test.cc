// The README's first tune, held against what the programs really show: its
// source written out, its commands run on a real terminal, and what each one
// showed compared with what the README says it shows.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/pty_process.h"
#include "tests/support/temp_dir.h"

namespace songs {
namespace {

using testing::PtyProcess;
using testing::TempDir;
using testing::WriteFileBytes;

// A fenced block of the README: its info string ("text", "console") and lines.
struct Block {
  std::string info;
  std::vector<std::string> lines;
};

// The fenced blocks of the README's section |heading|, in order.
std::vector<Block> BlocksOfSection(const std::string& heading) {
  std::ifstream readme(README_PATH);
  std::vector<Block> blocks;
  bool in_section = false;
  Block* open = nullptr;
  for (std::string line; std::getline(readme, line);) {
    if (open) {
      if (line.starts_with("```"))
        open = nullptr;
      else
        open->lines.push_back(line);
    } else if (line.starts_with("## ")) {
      in_section = line == heading;
    } else if (in_section && line.starts_with("```")) {
      open = &blocks.emplace_back(Block{line.substr(3), {}});
    }
  }
  return blocks;
}

std::vector<std::string> Words(const std::string& command) {
  std::istringstream in(command);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// What a terminal showed, with its CR LF line ends read as the README's lines.
std::string AsLines(std::string shown) {
  for (std::size_t at; (at = shown.find("\r\n")) != std::string::npos;) shown.replace(at, 2, "\n");
  return shown;
}

// |lines| as a terminal shows them: a line end between each two, none after
// the last, where the cursor stays.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

TEST(ReadmeTest, TheFirstTuneShowsWhatTheReadmeSays) {
  const std::vector<Block> blocks = BlocksOfSection("## A first tune");
  ASSERT_EQ(blocks.size(), 2u) << "the tune, then a console session";
  ASSERT_EQ(blocks[0].info, "text");
  ASSERT_EQ(blocks[1].info, "console");

  // The session: each "$ " line a command, the lines after it what it shows.
  struct Command {
    std::vector<std::string> words;
    std::vector<std::string> shown;
  };
  std::vector<Command> session;
  for (const std::string& line : blocks[1].lines) {
    if (line.starts_with("$ ")) {
      session.push_back({Words(line.substr(2)), {}});
    } else {
      ASSERT_FALSE(session.empty()) << "output before the first command: " << line;
      session.back().shown.push_back(line);
    }
  }
  ASSERT_EQ(session.size(), 2u);
  ASSERT_EQ(session[0].words.size(), 3u) << "songc <in_file> <out_file>";

  TempDir dir;
  std::string tune;
  for (const std::string& line : blocks[0].lines) tune += line + "\n";
  WriteFileBytes(dir / session[0].words[1], tune);
  // The sound goes to ALSA's null device, whatever the machine's "default" is.
  WriteFileBytes(dir / "asound.conf", "pcm.!default { type null }\n");

  const std::map<std::string, std::string> programs = {{"songc", SONGC_PATH}, {"songp", SONGP_PATH}};
  for (Command& command : session) {
    SCOPED_TRACE(command.words[0]);
    ASSERT_TRUE(programs.contains(command.words[0]));
    command.words[0] = programs.at(command.words[0]);
    // Standard output on the terminal too, as a user's is.
    PtyProcess run(command.words, {.cwd = dir.path(),
                                   .stdout_is_terminal = true,
                                   .extra_env = {"ALSA_CONFIG_PATH=" + (dir / "asound.conf")}});
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(AsLines(run.console()), Joined(command.shown));
    EXPECT_EQ(run.standard_error(), "");
  }
}

}  // namespace
}  // namespace songs
