#include "common/version.h"

#include <cstdio>

#include "platform/output.h"

namespace songs {

Version ToolsVersion() { return {SONGS_VERSION_MAJOR, SONGS_VERSION_MINOR, SONGS_VERSION_PATCH}; }

std::string PlainVersion(const Version& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.patch);
}

std::string ShortVersion(const Version& version) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%02d", version.major, version.minor);
  return text;
}

std::string LongVersion(const Version& version) {
  char text[48];
  std::snprintf(text, sizeof text, "%d.%02d.%02d", version.major, version.minor, version.patch);
  return text;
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
