#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/break_key.h"
#include "platform/error.h"
#include "platform/standard_error.h"
#include "platform/startup.h"

namespace songs {
namespace {

// Opens /dev/null on each of standard input, output and error that is closed
// (as after 2>&- in the shell). Otherwise the next file the program opens
// would take that number: the song file would receive the console's text or
// the report, or be read as standard input.
void OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Every lower descriptor is open by now, so /dev/null gets this one. No
    // signal handler is in place yet to interrupt the open.
    const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    // Without it, no file could be opened safely; there is nowhere to say so.
    if (null < 0) ::_exit(ErrorFromErrno(errno, FileOp::kOpen, "/dev/null"));
  }
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void StartProgram() {
  OpenClosedStandardDescriptors();
  // A write to a pipe whose reader has gone fails with its error number, as
  // every other failed write does, instead of killing the program.
  std::signal(SIGPIPE, SIG_IGN);
  InstallBreakHandler();
  KeepStandardError();
}

}  // namespace songs
