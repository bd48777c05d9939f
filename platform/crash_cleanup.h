// A crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) cannot wait for ordinary
// code: its handler puts back what is kept here, with one call each, and the
// program dies by the signal. Ordinary code keeps the record up to date; the
// handler only reads it. This record and the signal notes are all that a
// signal handler of the song tools reaches.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>

namespace songs {

/// The signals of a crash.
inline constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

/// Makes a crash put |settings| back on the terminal |tty|, while the program
/// is its foreground job: called before the terminal is changed.
void KeepTerminalForCrash(int tty, const termios& settings);
/// Leaves the terminal alone on a crash: called once it has been put back.
void ForgetTerminalForCrash();

/// Makes a crash silence the PC speaker: the |size| bytes of |silence| (at
/// most 64) written to its device |fd|.
void KeepSpeakerForCrash(int fd, const void* silence, std::size_t size);
/// Leaves the speaker alone on a crash: called before its device is closed.
void ForgetSpeakerForCrash();

/// Installs the crash handler for the crash signals that are not ignored, and
/// gives the actions found back when destroyed.
class CrashCleanup {
 public:
  CrashCleanup();
  ~CrashCleanup();
  CrashCleanup(const CrashCleanup&) = delete;
  CrashCleanup& operator=(const CrashCleanup&) = delete;

 private:
  struct sigaction found_[sizeof kCrashSignals / sizeof kCrashSignals[0]] = {};
  bool installed_[sizeof kCrashSignals / sizeof kCrashSignals[0]] = {};
};

}  // namespace songs
