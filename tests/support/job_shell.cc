#include "tests/support/job_shell.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

namespace songs::testing {
namespace {

volatile std::sig_atomic_t g_foreground = 0;
volatile std::sig_atomic_t g_background = 0;

extern "C" void AskForeground(int) { g_foreground = 1; }
extern "C" void AskBackground(int) { g_background = 1; }

}  // namespace

int RunJob(const std::function<int()>& job, bool foreground, const std::string& pid_file) {
  // A shell takes the terminal back from its jobs while it is not in front.
  std::signal(SIGTTOU, SIG_IGN);
  std::signal(SIGUSR1, AskForeground);
  std::signal(SIGUSR2, AskBackground);
  const pid_t pid = ::fork();
  if (pid < 0) return 126;
  if (pid == 0) {
    ::setpgid(0, 0);
    if (foreground) ::tcsetpgrp(STDIN_FILENO, ::getpid());
    std::signal(SIGTTOU, SIG_DFL);
    std::signal(SIGUSR1, SIG_DFL);
    std::signal(SIGUSR2, SIG_DFL);
    ::_exit(job());
  }
  ::setpgid(pid, pid);
  if (foreground) ::tcsetpgrp(STDIN_FILENO, pid);
  std::ofstream(pid_file) << pid << '\n';
  while (true) {
    int raw = 0;
    if (::waitpid(pid, &raw, WNOHANG | WUNTRACED) == pid) {
      if (WIFEXITED(raw)) return WEXITSTATUS(raw);
      if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
      if (WIFSTOPPED(raw)) ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
    }
    if (g_foreground) {
      g_foreground = 0;
      ::tcsetpgrp(STDIN_FILENO, pid);
      ::killpg(pid, SIGCONT);
    }
    if (g_background) {
      g_background = 0;
      ::killpg(pid, SIGCONT);
    }
    ::usleep(1000);
  }
}

char ProcessState(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

}  // namespace songs::testing
