// The player's signals: blocked from the start in every thread and let in only
// during the player's one wait, where their handler notes them. What the player
// does for each (end, stop, go on) is done in ordinary code, right where the
// wait returns.
#pragma once

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <vector>

#include "platform/crash_cleanup.h"

namespace songs {

class PlayerSignals {
 public:
  /// Blocks the player's signals in the calling thread, which must be the only
  /// one, so that every thread made afterwards blocks them too, and installs the
  /// crash handler (crash_cleanup.h). The first Wait catches each with its note,
  /// except those the program was started with ignored, which stay ignored.
  ///  - the break key, SIGINT, is noted as ever (break_key.h);
  ///  - SIGTSTP (Ctrl-Z), SIGTTIN and SIGTTOU stop the player;
  ///  - SIGCONT, the player goes on;
  ///  - every other signal whose default action ends the program ends it.
  PlayerSignals();
  /// Puts back the actions and the mask found: a signal still pending then acts
  /// as it would have without the player.
  ~PlayerSignals();
  PlayerSignals(const PlayerSignals&) = delete;
  PlayerSignals& operator=(const PlayerSignals&) = delete;

  /// The player's one blocking call: ppoll on |fds| for at most |timeout|
  /// (forever when negative) with the player's signals let in. Gives -1 with
  /// errno EINTR once a signal has been noted.
  int Wait(pollfd* fds, nfds_t count, std::chrono::nanoseconds timeout);
  /// The same with the player's signals kept out: they wait for the next Wait.
  static int Poll(pollfd* fds, nfds_t count, std::chrono::nanoseconds timeout);

  /// The next of the player's signals that has been noted, its note taken; 0
  /// for none. The break key is left for the console to act on.
  static int TakeNoted();

 private:
  sigset_t found_mask_{};
  // NSIG actions, from the first Wait on: kept off the stack of the start, whose
  // every page touched costs the first tone.
  std::vector<struct sigaction> found_;
  bool caught_[NSIG] = {};
  bool catching_ = false;  // since the first Wait
  CrashCleanup crash_cleanup_;
};

/// True for the signals that stop the program by default: SIGTSTP, SIGTTIN, SIGTTOU.
bool StopsTheProgram(int signal);

/// Stops the program as |signal| does by default, and gives once the program
/// has been continued (at once for a job whose shell has gone, which the system
/// does not stop). The SIGCONT that continued it is taken.
void StopBy(int signal);

/// Ends the program as |signal| does by default: the exit status is 128 + |signal|.
[[noreturn]] void EndBy(int signal);

}  // namespace songs
