// Runs the player on a pseudo-terminal of its own, in a child process, with a
// speaker that writes down each call; and the helpers its tests share.
#pragma once

#include <termios.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/pty_process.h"
#include "tests/support/song_bytes.h"
#include "tests/support/speaker_recording.h"
#include "tests/support/temp_dir.h"

namespace songs::testing {

/// The console's text up to " Playing file ." and its dot.
std::string PlayingText();
/// What the console shows before the song's own lines: an empty line and the banner.
std::string BannerText();

enum class Job { kNone, kForeground, kBackground };

struct PlayerOptions {
  bool stdout_is_terminal = false;  ///< the run-time error report on the terminal
  Job job = Job::kNone;             ///< run as a job of a small job-control shell
  bool as_user = false;             ///< run as an unprivileged user
};

class PlayerRun {
 public:
  /// Starts RunPlayer with |args| in |dir|, on the real terminal keyboard,
  /// console and clock.
  PlayerRun(const TempDir& dir, const std::vector<std::string>& args, PlayerOptions options = {});

  PtyProcess& terminal() { return *pty_; }
  /// Waits until the console shows |dots| dots after " Playing file .".
  bool WaitForDots(int dots);
  /// Waits until the speaker has had |starts| tone starts: that record plays.
  bool WaitForStarts(std::size_t starts);
  /// Waits until record |k| (counted from 1) has played for |into|, so that
  /// what the test does next lands in the middle of the record, not at a dot.
  bool WaitIntoRecord(std::size_t k, SongTime into);
  /// Waits for the end; the exit status.
  int Wait() { return pty_->Wait(); }

  /// The speaker's calls so far.
  std::vector<SpeakerEvent> Speaker() const;
  /// The terminal's settings as the player found them, and as they are now.
  termios Before() const;
  termios Now() const;
  /// The job's process id (Job::kForeground, Job::kBackground).
  int JobPid() const;

 private:
  const TempDir& dir_;
  std::unique_ptr<PtyProcess> pty_;
};

/// Keeps the terminal's settings in |path| as the calling process finds them.
void SnapshotTerminal(const std::string& path);
/// The settings SnapshotTerminal kept in |path|.
termios ReadSnapshot(const std::string& path);

/// Whether two terminal settings are the same in every field that counts.
bool SameSettings(const termios& a, const termios& b);
/// The settings' flags, for messages.
std::string Describe(const termios& t);

/// Only the tone starts of |events|.
std::vector<SpeakerEvent> Starts(const std::vector<SpeakerEvent>& events);
/// The kinds of |events| in order, one letter each (S T D M R), for messages and checks.
std::string Kinds(const std::vector<SpeakerEvent>& events);

}  // namespace songs::testing
