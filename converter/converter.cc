#include "converter/converter.h"

#include <array>
#include <string_view>

#include "common/runtime_error.h"
#include "common/song_file.h"
#include "common/song_record.h"
#include "common/version.h"
#include "converter/source_reader.h"
#include "converter/text.h"

namespace songs {
namespace {

// The usage text, on the console, for a wrong command line.
std::array<std::string, 9> Usage() {
  return {
      "",
      "- Plovik Chat Music Converter " + ShortVersion(ToolsVersion()),
      "",
      "Syntax:",
      "       SONGC <in_file> <out_file>",
      "",
      "  <in_file>   : Text-File with special entries. See docs for help.",
      "  <out_file>  : Compiled file to use with Plovik Chat.",
      "",
  };
}

// songc --help, on standard output.
constexpr std::string_view kHelp =
    "Usage: songc in_file out_file\n"
    "       songc --help | --version\n"
    "Turns the plain-text tune in_file into the song file out_file.\n"
    "See man songc for the source format, the messages and the exit statuses.\n";

// Writes |lines| to the console; gives 255 if the break key stopped it.
template <typename Lines>
int WriteLines(Console& console, const Lines& lines) {
  for (std::string_view line : lines)
    if (int status = console.WriteLine(line)) return status;
  return 0;
}

// The number of |word| as a record field keeps: its low 16 bits, 0 when it
// does not convert.
std::uint16_t FieldNumber(const std::string& word) {
  return static_cast<std::uint16_t>(ParseNumber(word).value);
}

// The record of one source line, or false for a line that yields none.
bool RecordOfLine(const std::string& line, SongRecord* record) {
  if (line.empty() || line[0] == ';') return false;
  const std::string keyword = UpperCase(ExtractWord(1, line));
  if (keyword == "WAIT") {
    *record = {0, FieldNumber(ExtractWord(2, line))};
  } else if (keyword == "TONE") {
    *record = {FieldNumber(ExtractWord(2, line)), FieldNumber(ExtractWord(3, line))};
  } else {
    return false;
  }
  record->Duration = static_cast<std::uint16_t>(record->Duration * 10U);
  return true;
}

// The end of a failed check: at once for a call the break key cut short (a
// wait for a pipe, a terminal or a named pipe's writer), with "^C" and no
// report; otherwise the run-time error report.
int Fail(Console& console, ErrorNumber err, CheckLocation where) {
  if (err == kCutByBreak) return console.CheckBreak();
  return ReportRuntimeError(err, where);
}

}  // namespace

int RunConverter(const std::vector<std::string>& args, Console& console, FileSystem& files) {
  if (int status = 0; AnswerHelpOrVersion(args, "songc", kHelp, &status)) return status;
  if (args.size() != 2) {
    if (int status = WriteLines(console, Usage())) return status;
    return kUsageStatus;
  }
  const std::string& source_name = args[0];
  const std::string& song_name = args[1];

  // Creating the song file empties it: never when it is the source itself,
  // nor when it would be once created (the same new name twice), which is why
  // this comes before the source is opened.
  if (files.SameFile(source_name, song_name))
    return ReportRuntimeError(kAccessDenied, CheckLocation::kSourceIsSongFile);

  // The source is opened first: a source that cannot be read leaves an
  // earlier song file of that name as it was, and creates none.
  SongSourceReader reader(files);
  if (ErrorNumber err = reader.Open(source_name)) {
    if (err == kCutByBreak) return console.CheckBreak();
    const std::array<std::string, 2> message = {
        " - Plovik Chat Music Converter " + LongVersion(ToolsVersion()),
        "   Error reading file : " + UpperCase(source_name)};
    if (int status = WriteLines(console, message)) return status;
    return err;
  }

  SongFileWriter song(files);
  if (ErrorNumber err = song.Create(song_name)) return Fail(console, err, CheckLocation::kCreateSongFile);

  std::string line;
  while (true) {
    bool at_end = false;
    if (ErrorNumber err = reader.AtEnd(&at_end)) return Fail(console, err, CheckLocation::kReadSource);
    if (at_end) break;
    if (ErrorNumber err = reader.ReadLine(&line)) return Fail(console, err, CheckLocation::kReadSource);
    SongRecord record;
    if (!RecordOfLine(line, &record)) continue;
    if (ErrorNumber err = song.WriteWord(record.Frequency))
      return Fail(console, err, CheckLocation::kWriteFrequency);
    if (ErrorNumber err = song.WriteWord(record.Duration))
      return Fail(console, err, CheckLocation::kWriteDuration);
  }

  if (ErrorNumber err = song.Close()) return Fail(console, err, CheckLocation::kCloseSongFile);
  if (ErrorNumber err = reader.Close()) return Fail(console, err, CheckLocation::kCloseSource);
  // The break key is acted on only now, so that a conversion is never cut.
  return console.CheckBreak();
}

}  // namespace songs
