#include <csignal>

#include "platform/break_key.h"
#include "platform/startup.h"

namespace songs {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void StartProgram() {
  // A write to a pipe whose reader has gone fails with its error number, as
  // every other failed write does, instead of killing the program.
  std::signal(SIGPIPE, SIG_IGN);
  InstallBreakHandler();
}

}  // namespace songs
