// The song tools' version: one number, the project's, and the texts that
// show it. Both programs answer --help and --version with it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace songs {

struct Version {
  int major;
  int minor;
  int patch;
};

/// The version of both programs: the one that CMake's project() names.
Version ToolsVersion();

/// The version as it is numbered: 1.0.0.
std::string PlainVersion(const Version& version);
/// The major number, then the minor one in two digits: 1.00.
std::string ShortVersion(const Version& version);
/// The major number, then the minor and the patch in two digits each: 1.00.00.
std::string LongVersion(const Version& version);

/// When |args| is the one word --help or --version, writes |help|, or
/// |program|'s name and plain version and a line end, to standard output,
/// sets |*status| (0, or 1 when the text could not be written) and gives true.
/// Any other command line gives false, and nothing is written.
bool AnswerHelpOrVersion(const std::vector<std::string>& args, std::string_view program,
                         std::string_view help, int* status);

}  // namespace songs
