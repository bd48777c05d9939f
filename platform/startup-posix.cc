#include "platform/break_key.h"
#include "platform/standard_error.h"
#include "platform/startup.h"

namespace songs {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void StartProgram() {
  InstallBreakHandler();
  KeepStandardError();
}

}  // namespace songs
