// A very small job-control shell, for tests of programs that must behave as a
// job of a real shell does: stopped by Ctrl-Z, brought back by fg or bg.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/pty_process.h"

namespace songs::testing {

/// Runs |job| in a process group of its own on the calling process's terminal
/// (use it as the body of a PtyProcess), in the terminal's foreground or in
/// the background, and follows it as a shell would: when the job stops, the
/// shell takes the terminal back. SIGUSR1 to the shell is "fg" (the terminal
/// goes to the job, which is continued if it is stopped); SIGUSR2 is "bg"
/// (continued in the background, if stopped), as in bash. The job's process id is written to |pid_file| as it
/// starts. Gives the job's exit status, or 128 + the signal that ended it.
int RunJob(const std::function<int()>& job, bool foreground, const std::string& pid_file);

/// The state letter of process |pid| (R, S, T for stopped ...), or '?'.
char ProcessState(int pid);

/// The prompt of InteractiveBash.
inline constexpr char kShellPrompt[] = "songs-test$ ";

/// A real interactive bash on a terminal of its own, in |dir|, with job
/// control: no start-up files, no history kept, lines read as the terminal
/// hands them over (no line editing), so that the terminal's settings are
/// the shell's own between jobs. |env| is added to its environment.
std::unique_ptr<PtyProcess> InteractiveBash(const std::string& dir, const std::vector<std::string>& env = {});

/// The first child of process |pid|, or -1.
int ChildOf(int pid);

}  // namespace songs::testing
