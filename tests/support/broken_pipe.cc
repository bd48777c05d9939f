/*
 * Closes a pipe's read end, so writes to standard output raise SIGPIPE.
 */
#include "tests/support/broken_pipe.h"

#include <unistd.h>

namespace songs::testing {

void OutputToAPipeWithNoReader() {
  int gone[2];
  if (::pipe(gone) != 0) ::_exit(124);
  ::close(gone[0]);
  ::dup2(gone[1], STDOUT_FILENO);
}

}  // namespace songs::testing
