#include "common/version.h"

#include "platform/output.h"

namespace songs {

Version ToolsVersion() { return {SONGS_VERSION_MAJOR, SONGS_VERSION_MINOR, SONGS_VERSION_PATCH}; }

std::string PlainVersion(const Version& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.patch);
}

namespace {

// |number| in two digits at least, as "%02d" gives it. Not through printf,
// whose first call costs a program's start some 0.7 ms on a slow machine: the
// player shows the short version in its banner, before the song's first tone.
std::string TwoDigits(int number) {
  std::string digits = number >= 0 && number < 10 ? "0" : "";
  return digits += std::to_string(number);
}

}  // namespace

std::string ShortVersion(const Version& version) {
  return std::to_string(version.major) + "." + TwoDigits(version.minor);
}

std::string LongVersion(const Version& version) {
  return ShortVersion(version) + "." + TwoDigits(version.patch);
}

bool AnswerHelpOrVersion(const std::vector<std::string>& args, std::string_view program,
                         std::string_view help, int* status) {
  if (args.size() != 1 || (args[0] != "--help" && args[0] != "--version")) return false;
  const std::string text = args[0] == "--help"
                               ? std::string(help)
                               : std::string(program) + " " + PlainVersion(ToolsVersion()) + "\n";
  *status = WriteStandardOutput(text) ? 0 : 1;
  return true;
}

}  // namespace songs
