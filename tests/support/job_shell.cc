/*
 * Runs one job as a shell would, and starts a real bash or reads /proc for tests that need those.
 * RunJob forks the job into its own process group, then polls about once a millisecond for a
 * change in the job's state and for the flags set by its signal handlers. It returns only when the
 * job has ended or fork fails.
 */
#include "tests/support/job_shell.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

namespace songs::testing {
namespace {

// The handlers only set these flags; RunJob's loop does the work, as little else is allowed inside
// a signal handler.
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
    // Child and parent both set the group and the terminal, so it does not matter which runs
    // first. SIGTTOU is still ignored here, since tcsetpgrp from a background group would
    // otherwise stop the job.
    if (foreground) ::tcsetpgrp(STDIN_FILENO, ::getpid());
    std::signal(SIGTTOU, SIG_DFL);
    std::signal(SIGUSR1, SIG_DFL);
    std::signal(SIGUSR2, SIG_DFL);
    ::_exit(job());
  }
  ::setpgid(pid, pid);
  if (foreground) ::tcsetpgrp(STDIN_FILENO, pid);
  std::ofstream(pid_file) << pid << '\n';
  bool stopped = false;
  while (true) {
    int raw = 0;
    if (::waitpid(pid, &raw, WNOHANG | WUNTRACED) == pid) {
      if (WIFEXITED(raw)) return WEXITSTATUS(raw);
      if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
      if (WIFSTOPPED(raw)) {
        stopped = true;
        ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
      }
    }
    // As bash does: fg and bg continue a job only when it is stopped; fg
    // gives a running job the terminal and nothing else.
    if (g_foreground) {
      g_foreground = 0;
      ::tcsetpgrp(STDIN_FILENO, pid);
      // The terminal is handed over first, so that the job wakes up in the foreground.
      if (stopped) ::killpg(pid, SIGCONT);
      stopped = false;
    }
    if (g_background) {
      g_background = 0;
      if (stopped) ::killpg(pid, SIGCONT);
      stopped = false;
    }
    ::usleep(1000);
  }
}

std::unique_ptr<PtyProcess> InteractiveBash(const std::string& dir, const std::vector<std::string>& env) {
  std::vector<std::string> all = {std::string("PS1=") + kShellPrompt, "HISTFILE=/dev/null"};
  all.insert(all.end(), env.begin(), env.end());
  return std::make_unique<PtyProcess>(
      std::vector<std::string>{"/bin/bash", "--norc", "--noprofile", "--noediting", "-i"},
      PtyOptions{.cwd = dir,
                 .before_exec =
                     [] {  // the prompt and the job messages on the terminal, too
                       ::dup2(STDIN_FILENO, STDOUT_FILENO);
                       ::dup2(STDIN_FILENO, STDERR_FILENO);
                     },
                 .extra_env = all});
}

int ChildOf(int pid) {
  const std::string p = std::to_string(pid);
  std::ifstream children("/proc/" + p + "/task/" + p + "/children");
  int child = -1;
  // With no children, or no such process, nothing is extracted and -1 stays.
  children >> child;
  return child;
}

char ProcessState(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The name in parentheses may itself hold spaces or a ')', so the last one counts: in 12 (a) b)
  // S 1 the state is S, two places after it.
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

}  // namespace songs::testing
