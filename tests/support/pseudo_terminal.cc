/*
 * Opens the master side in the parent and lets a forked child take the slave as its controlling
 * terminal.
 */
#include "tests/support/pseudo_terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace songs::testing {

PseudoTerminal OpenPseudoTerminal() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    // Kept because close may change errno.
    const int err = errno;
    if (master >= 0) ::close(master);
    throw std::runtime_error(std::string("posix_openpt: ") + std::strerror(err));
  }
  return {master, ::ptsname(master)};
}

int EnterTerminal(const std::string& slave_name) {
  ::setsid();
  // setsid comes first, as TIOCSCTTY needs a session leader; the descriptor stays open for the
  // caller to close.
  const int slave = ::open(slave_name.c_str(), O_RDWR);
  if (slave < 0) return -1;
  ::ioctl(slave, TIOCSCTTY, 0);
  ::dup2(slave, STDIN_FILENO);
  return slave;
}

}  // namespace songs::testing
