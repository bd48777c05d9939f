// Program start: what each program's main hands to its library.
#pragma once

#include <string>
#include <vector>

namespace songs {

/// The exit status after a program's usage text: a wrong command line.
inline constexpr int kUsageStatus = 1;

/// The arguments after the program's name, each one as the shell made it.
std::vector<std::string> ProgramArguments(int argc, char** argv);

/// Gets the process ready to run a song tool, first of all: standard input,
/// output and error open (on /dev/null where they were closed); SIGPIPE
/// ignored, so that a write to a pipe with no reader fails with its error
/// number; then the break key noted, and a copy of standard error kept for
/// the program's own messages.
void StartProgram();

}  // namespace songs
