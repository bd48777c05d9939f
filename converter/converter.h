// songc: turns a song source into a song file.
#pragma once

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/file.h"
#include "platform/startup.h"

namespace songs {

/// Runs the converter on |args| (song source, song file) and gives the exit
/// status; --help or --version alone is answered on standard output.
int RunConverter(const std::vector<std::string>& args, Console& console, FileSystem& files);

}  // namespace songs
