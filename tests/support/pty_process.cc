/*
 * Runs a program or function on a pseudo-terminal and gathers what it writes. Start forks the
 * child with its streams on the terminal and two pipes; in the parent, Pump reads them, and
 * WaitFor and Wait call it in a loop. Terminal output is kept as timed chunks, so console can join
 * them and ShownAt can date a text. A negative status_ means the child has not been reaped.
 * RunWithoutTerminal does a similar job with pipes alone and in one call.
 */
#include "tests/support/pty_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/support/pseudo_terminal.h"

namespace songs::testing {
namespace {

using Clock = std::chrono::steady_clock;

void Fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

void MakePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) Fail("pipe2");
}

// Reads what |fd| has into |into|; closes |fd|, setting it to -1, at its end.
void Drain(int& fd, std::string& into) {
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    ::close(fd);
    fd = -1;
  }
}

// Runs |argv| in place of the calling (child) process; ends it with 127 when
// that fails.
[[noreturn]] void Exec(const std::vector<std::string>& argv) {
  // execv wants a null-terminated array of pointers; these point into |argv|, which must outlive
  // the call.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  std::perror("execv");
  ::_exit(127);
}

}  // namespace

PtyProcess::PtyProcess(const std::vector<std::string>& argv, const PtyOptions& options) {
  Start([&] { Exec(argv); }, options);
}

PtyProcess::PtyProcess(const std::function<int()>& body, const PtyOptions& options) {
  Start([&] { ::_exit(body()); }, options);
}

void PtyProcess::Start(const std::function<void()>& run_child, const PtyOptions& options) {
  const PseudoTerminal terminal = OpenPseudoTerminal();
  master_ = terminal.master;
  // The bytes the program writes are the bytes the test sees: no output
  // processing (a terminal would turn LF into CR LF). Input stays as a shell
  // leaves it: canonical, echoing, Ctrl-C as SIGINT. The test keeps a slave
  // side open itself, so that what the program wrote just before it ended
  // can still be read after it has gone.
  slave_ = ::open(terminal.slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) Fail("open slave");
  termios tio{};
  ::tcgetattr(slave_, &tio);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  ::tcsetattr(slave_, TCSANOW, &tio);
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  ::ioctl(slave_, TIOCSWINSZ, &size);
  int out[2], err[2];
  // Both ends close on exec, but dup2 clears that flag on the copy, so the program keeps just its
  // standard streams.
  MakePipe(out);
  MakePipe(err);
  pid_ = ::fork();
  if (pid_ < 0) Fail("fork");
  if (pid_ == 0) {
    const int slave = EnterTerminal(terminal.slave_name);
    if (slave < 0) ::_exit(126);
    ::dup2(options.stdout_is_terminal ? slave : out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // A descriptor of 2 or less is itself a standard stream by now and must stay open.
    if (slave > STDERR_FILENO) ::close(slave);
    // Ignored signals stay ignored across exec, so a setting inherited from the test runner is
    // undone here.
    signal(SIGINT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(125);
    // putenv keeps the pointer, not a copy; the strings in |options| live until the child execs or
    // exits.
    for (const auto& pair : options.extra_env) ::putenv(const_cast<char*>(pair.c_str()));
    // Runs after the redirections, so it can replace them, as InteractiveBash does.
    if (options.before_exec) options.before_exec();
    run_child();
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  out_ = out[0];
  err_ = err[0];
}

PtyProcess::~PtyProcess() {
  // A child already reaped by Wait is left alone, because its process id may have been reused.
  if (status_ < 0 && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {master_, slave_, out_, err_})
    if (fd >= 0) ::close(fd);
}

void PtyProcess::Type(std::string_view keys) {
  // write may take only part of the keys; the rest goes in the next round.
  while (!keys.empty()) {
    const ssize_t n = ::write(master_, keys.data(), keys.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("write to terminal");
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool PtyProcess::Pump(std::chrono::milliseconds timeout) {
  // poll skips negative descriptors, so a pipe that Drain has closed needs no special case.
  pollfd fds[3] = {{master_, POLLIN, 0}, {out_, POLLIN, 0}, {err_, POLLIN, 0}};
  const int ready = ::poll(fds, 3, static_cast<int>(timeout.count()));
  if (ready < 0 && errno != EINTR) Fail("poll");
  if (ready <= 0) return false;
  if (fds[0].revents & POLLIN) {
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) chunks_.push_back({Clock::now(), std::string(buffer, static_cast<std::size_t>(n))});
  }
  // Tests for any event, not just POLLIN, because a closed pipe may report POLLHUP alone and Drain
  // must still see its end.
  if (out_ >= 0 && fds[1].revents) Drain(out_, stdout_);
  if (err_ >= 0 && fds[2].revents) Drain(err_, stderr_);
  return true;
}

bool PtyProcess::WaitFor(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const std::string shown = console();
    // Searches from the end of the last match, so the same text can be awaited twice: in "$ ls $ "
    // the first "$ " leaves seen_ at 2 and the next is found at 5.
    const auto found = shown.find(text, seen_);
    if (found != std::string::npos) {
      seen_ = found + text.size();
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    Pump(std::min(left, std::chrono::milliseconds(50)));
  }
}

void PtyProcess::Signal(int signal) { ::kill(pid_, signal); }

int PtyProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Reading goes on while waiting, since a child blocked on a full pipe would never end.
  while (status_ < 0) {
    int raw = 0;
    const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // As in a shell, a death by SIGTERM (15) gives 143.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    if (Clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      status_ = 128 + SIGKILL;
      break;
    }
    Pump(std::chrono::milliseconds(20));
  }
  // What the program wrote just before it ended.
  while (Pump(std::chrono::milliseconds(out_ >= 0 || err_ >= 0 ? 1000 : 10))) {
  }
  return status_;
}

std::string PtyProcess::console() const {
  std::string all;
  for (const auto& chunk : chunks_) all += chunk.bytes;
  return all;
}

Clock::time_point PtyProcess::ShownAt(std::string_view text) const {
  std::string shown;
  for (const auto& chunk : chunks_) {
    // Joined before the search, so a text split over two chunks is found; its time is that of the
    // chunk that completes it.
    shown += chunk.bytes;
    if (shown.find(text) != std::string::npos) return chunk.at;
  }
  return Clock::time_point::max();
}

DetachedRun RunWithoutTerminal(const std::vector<std::string>& argv, const PtyOptions& options) {
  int out[2], err[2];
  MakePipe(out);
  MakePipe(err);
  const pid_t pid = ::fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(125);
    for (const auto& pair : options.extra_env) ::putenv(const_cast<char*>(pair.c_str()));
    if (options.before_exec) options.before_exec();
    Exec(argv);
  }
  ::close(out[1]);
  ::close(err[1]);
  DetachedRun run{-1, {}, {}};
  int fds[2] = {out[0], err[0]};
  std::string* into[2] = {&run.standard_output, &run.standard_error};
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd polls[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    // Ten seconds with no output, or a failing poll, ends the reading with what has come so far.
    if (::poll(polls, 2, 10000) <= 0) break;
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0 && polls[i].revents) Drain(fds[i], *into[i]);
  }
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return run;
}

}  // namespace songs::testing
