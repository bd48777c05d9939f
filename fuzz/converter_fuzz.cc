// The converter on any song source: the song file it makes does not depend on
// how the system hands out the source's bytes, nor on which line ends the
// source uses, and nothing after a byte 26 counts.
#include <algorithm>
#include <string>
#include <string_view>

#include "converter/converter.h"
#include "fuzz/fuzz_check.h"
#include "tests/support/file_memory.h"
#include "tests/support/string_console.h"

namespace songs::fuzz {
namespace {

constexpr char kCr = 13, kLf = 10, kEndOfText = 26;

// Files in memory whose reads give at most as many bytes as the next of a run
// of sizes chosen from the input: 1 byte at a time, or pieces of every size;
// the read numbered |failing| (from 0), if any, fails with a read fault.
class SplitReads : public MemoryFileSystem {
 public:
  SplitReads(Choices* choices, std::size_t most, std::size_t failing = SIZE_MAX)
      : choices_(choices), most_(most), failing_(failing) {}

  ErrorNumber Read(FileHandle handle, void* buffer, std::size_t size, std::size_t* got) override {
    if (reads_++ == failing_) return kReadFault;
    const std::size_t piece = choices_ ? choices_->Between(1, most_) : most_;
    return MemoryFileSystem::Read(handle, buffer, std::min(size, piece), got);
  }

 private:
  Choices* choices_;
  std::size_t most_;
  std::size_t failing_;
  std::size_t reads_ = 0;
};

// The song file |source| makes, read through |files|; the conversion ends
// with |status|.
std::string Convert(const std::string& source, MemoryFileSystem& files, int status = 0) {
  files.files["in.txt"] = source;
  StringConsole console;
  FUZZ_CHECK(RunConverter({"in.txt", "out.snd"}, console, files) == status, "a conversion ends as it should");
  FUZZ_CHECK(console.text().empty(), "a conversion shows nothing on the console");
  return files.files.at("out.snd");
}

std::string Convert(const std::string& source) {
  MemoryFileSystem files;
  return Convert(source, files);
}

// |text| with each of its line ends (CR LF, CR, LF) written as |end|.
std::string WithLineEnds(std::string_view text, std::string_view end) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == kCr && i + 1 < text.size() && text[i + 1] == kLf) {
      result += end;
      ++i;
    } else if (text[i] == kCr || text[i] == kLf) {
      result += end;
    } else {
      result += text[i];
    }
  }
  return result;
}

// How often |word| stands in |text|, in any case.
std::size_t CountAnyCase(std::string_view text, std::string_view word) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < word.size() && same; ++k) same = (text[i + k] | 0x20) == (word[k] | 0x20);
    count += same;
  }
  return count;
}

}  // namespace
}  // namespace songs::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace songs::fuzz;
  const std::string source(reinterpret_cast<const char*>(data), size);
  const std::string song = Convert(source);

  // The text ends at the first byte 26: what stands after it changes nothing.
  const std::string_view text = std::string_view(source).substr(0, source.find(kEndOfText));
  FUZZ_CHECK(Convert(std::string(text)) == song, "the text ends at its first byte 26");
  FUZZ_CHECK(Convert(std::string(text) + kEndOfText + "TONE 440 50\r\n" + source) == song,
             "nothing after a byte 26 is read");

  // Whole records, one at most per line, each from a line that has a keyword.
  FUZZ_CHECK(song.size() % 4 == 0, "a song file of whole 4-byte records");
  const std::size_t records = song.size() / 4;
  const std::string lf_text = WithLineEnds(text, "\n");
  const std::size_t lines = static_cast<std::size_t>(std::count(lf_text.begin(), lf_text.end(), '\n')) + 1;
  FUZZ_CHECK(records <= lines, "no more records than lines");
  FUZZ_CHECK(records <= CountAnyCase(text, "TONE") + CountAnyCase(text, "WAIT"),
             "no record without a TONE or WAIT line");

  // However the reads are split, and whichever line ends the text uses.
  Choices choices(source);
  SplitReads one_by_one(nullptr, 1);
  FUZZ_CHECK(Convert(source, one_by_one) == song, "the same song read a byte at a time");
  SplitReads pieces(&choices, choices.Between(2, 600));
  FUZZ_CHECK(Convert(source, pieces) == song, "the same song read in pieces");
  // A read that fails stops the conversion with its error number; the song
  // file holds whole records, those of the lines read before.
  const auto reads = static_cast<std::size_t>(
      std::count_if(one_by_one.calls.begin(), one_by_one.calls.end(),
                    [](const auto& call) { return call.kind == songs::MemoryFileSystem::Call::kRead; }));
  SplitReads failing(nullptr, 1, choices.Between(0, reads - 1));
  const std::string cut = Convert(source, failing, songs::kReadFault);
  FUZZ_CHECK(cut.size() % 4 == 0 && song.starts_with(cut), "a failed read leaves the records made before it");
  for (std::string_view end : {"\n", "\r", "\r\n"})
    FUZZ_CHECK(Convert(WithLineEnds(text, end)) == song, "the same song whichever line ends it uses");
  return 0;
}
