// on_terminal: runs songp on a pseudo-terminal of its own, as a user at a
// terminal would, and in the middle of a record types a key or sends a signal.
// It runs inside the test machine, where nothing else could.
//
//   on_terminal <dots> <ms> <esc|ctrl-c|sigterm> <program> [args...]
//
// Once the program has shown " Playing file ." and then <dots> more dots, it
// waits <ms> milliseconds, writes "@<action>" on a line of its own to standard
// output (the moment of the action, for whoever watches) and acts. It ends with
// the program's exit status, or 128 + signal.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "on_terminal: %s: %s\n", what, std::strerror(errno));
  std::exit(125);
}

void SleepMs(long ms) {
  timespec left{ms / 1000, (ms % 1000) * 1000000};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: on_terminal <dots> <ms> <esc|ctrl-c|sigterm> <program> [args...]\n");
    return 125;
  }
  const long dots = std::atol(argv[1]);
  const long ms = std::atol(argv[2]);
  const std::string_view action = argv[3];
  if (action != "esc" && action != "ctrl-c" && action != "sigterm") {
    std::fprintf(stderr, "on_terminal: unknown action %s\n", argv[3]);
    return 125;
  }

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) Die("posix_openpt");
  const char* slave_name = ::ptsname(master);
  if (slave_name == nullptr) Die("ptsname");

  const pid_t child = ::fork();
  if (child < 0) Die("fork");
  if (child == 0) {
    // A session of its own, the terminal its controlling terminal and its
    // standard input, output and error.
    if (::setsid() < 0) Die("setsid");
    const int slave = ::open(slave_name, O_RDWR);
    if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) Die("open terminal");
    for (int fd = 0; fd <= 2; ++fd) ::dup2(slave, fd);
    if (slave > 2) ::close(slave);
    ::execv(argv[4], argv + 4);
    Die("execv");
  }

  // Reads the terminal until the program is gone (the read then fails with EIO).
  std::string shown;
  long seen = -1;  // dots since " Playing file ", counting its own; -1 before it
  bool acted = false;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      shown += buffer[i];
      if (seen < 0 && shown.ends_with(" Playing file "))
        seen = 0;
      else if (seen >= 0 && buffer[i] == '.')
        ++seen;
    }
    if (!acted && seen == dots + 1) {
      acted = true;
      SleepMs(ms);
      const std::string note = "@" + std::string(action) + "\n";
      if (::write(STDOUT_FILENO, note.data(), note.size()) < 0) Die("write");
      if (action == "sigterm") {
        ::kill(child, SIGTERM);
      } else {
        const char key = action == "esc" ? '\x1b' : '\x03';
        if (::write(master, &key, 1) != 1) Die("type");
      }
    }
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) Die("waitpid");
  if (!acted) std::fprintf(stderr, "on_terminal: the program ended before its record %ld\n", dots + 1);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}
