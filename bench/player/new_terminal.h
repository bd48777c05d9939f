// Starts a child process on a pseudo-terminal of its own, as a shell starts
// songp: the terminal is its controlling terminal and its standard input.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace songs::bench {

/// Forks; in the child, returns 0 on the new terminal. In the parent, returns
/// the child's process id and sets |*master| to the terminal's master side.
inline pid_t ForkOnNewTerminal(int* master) {
  *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (*master < 0 || grantpt(*master) != 0 || unlockpt(*master) != 0) exit(2);
  const std::string slave_name = ptsname(*master);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int slave = open(slave_name.c_str(), O_RDWR);
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
  }
  return pid;
}

}  // namespace songs::bench
