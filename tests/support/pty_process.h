// Runs a program on a pseudo-terminal of its own, as a user at a terminal
// would: the terminal is its controlling terminal and its standard input;
// standard output and standard error go to pipes of their own. Or with no
// terminal at all.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace songs::testing {

/// What the terminal received, piece by piece, with the time each piece came.
struct Chunk {
  std::chrono::steady_clock::time_point at;
  std::string bytes;
};

struct PtyOptions {
  std::string cwd = {};                     ///< folder to run in; empty: the test's own
  std::function<void()> before_exec = {};   ///< runs in the child before the program starts
  bool stdout_is_terminal = false;          ///< standard output on the terminal instead of a pipe
  std::vector<std::string> extra_env = {};  ///< NAME=value pairs added to the environment
};

class PtyProcess {
 public:
  /// Starts |argv| (argv[0] a path) on a new terminal.
  PtyProcess(const std::vector<std::string>& argv, const PtyOptions& options = {});
  /// Runs |body| in a child process on a new terminal; its result is the exit status.
  PtyProcess(const std::function<int()>& body, const PtyOptions& options = {});
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  /// Types |keys| on the terminal's keyboard.
  void Type(std::string_view keys);
  /// Collects output until the terminal shows |text| (after what was shown
  /// before), or |timeout| passes; true when it was shown.
  bool WaitFor(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  /// Sends |signal| to the program.
  void Signal(int signal);
  /// Collects all output until the program ends; its exit status, or 128 + signal.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  /// Everything the terminal showed so far.
  std::string console() const;
  /// When the terminal had first shown all of |text|; time_point::max() if it has not.
  std::chrono::steady_clock::time_point ShownAt(std::string_view text) const;
  const std::vector<Chunk>& chunks() const { return chunks_; }
  const std::string& standard_output() const { return stdout_; }
  const std::string& standard_error() const { return stderr_; }
  /// The terminal's master side, for reading its settings (tcgetattr).
  int master() const { return master_; }
  pid_t pid() const { return pid_; }

 private:
  void Start(const std::function<void()>& run_child, const PtyOptions& options);
  // Reads what comes within |timeout|; false when nothing came.
  bool Pump(std::chrono::milliseconds timeout);

  int master_ = -1;
  int slave_ = -1;
  int out_ = -1;
  int err_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  std::size_t seen_ = 0;
  std::vector<Chunk> chunks_;
  std::string stdout_;
  std::string stderr_;
};

/// How a program ended that ran with no terminal at all (as under cron or CI).
struct DetachedRun {
  int status;
  std::string standard_output;
  std::string standard_error;
};

/// Runs |argv| in a new session with no controlling terminal, standard input
/// from /dev/null, with |options| as for a PtyProcess (cwd, extra_env,
/// before_exec); waits for it to end.
DetachedRun RunWithoutTerminal(const std::vector<std::string>& argv, const PtyOptions& options = {});

}  // namespace songs::testing
