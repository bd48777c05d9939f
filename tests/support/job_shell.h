// A very small job-control shell, for tests of programs that must behave as a
// job of a real shell does: stopped by Ctrl-Z, brought back by fg or bg.
#pragma once

#include <functional>
#include <string>

namespace songs::testing {

/// Runs |job| in a process group of its own on the calling process's terminal
/// (use it as the body of a PtyProcess), in the terminal's foreground or in
/// the background, and follows it as a shell would: when the job stops, the
/// shell takes the terminal back. SIGUSR1 to the shell is "fg" (the terminal
/// goes to the job, which is continued); SIGUSR2 is "bg" (continued in the
/// background). The job's process id is written to |pid_file| as it starts.
/// Gives the job's exit status, or 128 + the signal that ended it.
int RunJob(const std::function<int()>& job, bool foreground, const std::string& pid_file);

/// The state letter of process |pid| (R, S, T for stopped ...), or '?'.
char ProcessState(int pid);

}  // namespace songs::testing
