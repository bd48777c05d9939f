#include "player/player.h"

#include <signal.h>

#include <array>
#include <string_view>

#include "common/runtime_error.h"
#include "common/song_file.h"
#include "common/version.h"
#include "platform/controlling_terminal.h"
#include "platform/startup.h"
#include "platform/terminal/keyboard_terminal.h"
#include "platform/terminal/signals.h"

namespace songs {
namespace {

// The banner line, first of all on the console.
std::string Banner() {
  return "Plovik Chat - Song Player " + ShortVersion(ToolsVersion()) + " - (C) 2026 Plovik Chat song tools";
}

// songp --help, on standard output.
constexpr std::string_view kHelp =
    "Usage: songp in_file\n"
    "       songp --help | --version\n"
    "Plays the song file in_file as PC speaker tones; Esc ends it early.\n"
    "See man songp for the keys, the sound output and the exit statuses.\n";

constexpr std::array<std::string_view, 6> kUsage = {
    "", "   Syntax:", "          SONGP <in_file>", "", "   <in_file>   : Special compiled file to play.", "",
};

// One song being played: the keyboard is attached for as long as it lives,
// from before the speaker opens, so that no key typed meanwhile is echoed.
class Playback {
 public:
  explicit Playback(PlayerDevices& devices) : devices_(devices) { devices_.keyboard.Attach(); }
  ~Playback() { devices_.keyboard.Release(); }
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  // Plays |song| from its start and gives the exit status.
  int Play(SongFileReader& song);

 private:
  // Shows |text| on the console, as Console::Write does.
  int Show(std::string_view text);
  // Waits until |deadline|, acting on each signal noted meanwhile.
  void WaitUntil(SongTime deadline);
  // Acts on |signal|, noted during the wait for |deadline|.
  void Answer(int signal, SongTime deadline);
  // Leaves nothing sounding and gives |status|: for the break key and the report.
  int StopNow(int status);
  int Fail(ErrorNumber error, CheckLocation where);

  PlayerDevices& devices_;
  std::unique_ptr<Speaker> speaker_;
};

int Playback::Play(SongFileReader& song) {
  speaker_ = devices_.open_speaker(devices_.clock);
  // A Ctrl-C while the sound output opened, which may take a while, ends the
  // program at once.
  if (int status = devices_.console.CheckBreak()) return StopNow(status);
  // The terminal is already in key mode, so that no key typed from here on
  // is echoed.
  if (int status = Show(" Playing file .")) return StopNow(status);
  // Each record is timed from the song's start, so that the player's own steps
  // between two waits never add up over a song.
  SongTime at = devices_.clock.Now();
  while (true) {
    bool at_end = false;
    if (ErrorNumber err = song.AtEnd(&at_end)) return Fail(err, CheckLocation::kEndTest);
    if (at_end) break;
    std::uint16_t word = 0;
    if (ErrorNumber err = song.ReadWord(&word)) return Fail(err, CheckLocation::kReadFrequency);
    speaker_->ToneStart(word, at);
    if (ErrorNumber err = song.ReadWord(&word)) return Fail(err, CheckLocation::kReadDuration);
    at += std::chrono::milliseconds(word);
    speaker_->NoChangeBefore(at);
    WaitUntil(at);
    if (int status = Show(".")) return StopNow(status);
    if (devices_.keyboard.KeyTest() && devices_.keyboard.KeyRead() == kEscKey) {
      std::uint32_t words = 0;
      if (ErrorNumber err = song.SizeInWords(&words)) return Fail(err, CheckLocation::kSizeForEsc);
      if (ErrorNumber err = song.SeekWord(words)) return Fail(err, CheckLocation::kSeekToEnd);
      // In a file of odd size the position stays a byte short of the end:
      // playback ends here all the same.
      break;
    }
  }
  if (ErrorNumber err = song.Close()) return Fail(err, CheckLocation::kClosePlayedFile);
  speaker_->ToneStop(at);
  speaker_->Drain();
  return 0;
}

int Playback::Show(std::string_view text) {
  // A background job's write to a terminal set to tostop stops it. The
  // terminal no longer does that itself, as the player blocks SIGTTOU.
  if (devices_.console.WriteWouldStop()) Answer(SIGTTOU, devices_.clock.Now());
  return devices_.console.Write(text);
}

void Playback::WaitUntil(SongTime deadline) {
  // A job that fg brings back to the foreground while it runs is not
  // continued, only given the terminal: it takes the keyboard back here.
  devices_.keyboard.Attach();
  while (const int signal = devices_.keyboard.WaitUntil(deadline)) Answer(signal, deadline);
}

void Playback::Answer(int signal, SongTime deadline) {
  Keyboard& keyboard = devices_.keyboard;
  Clock& clock = devices_.clock;
  if (signal == SIGCONT) {
    // Stopped and continued from outside (kill -STOP, a debugger): the time it
    // stood still shows in how late the wait ended. The terminal's settings
    // may have been changed meanwhile, and it may be another job's now.
    clock.Continued(clock.Now() - deadline);
    keyboard.Release();
    keyboard.Attach();
    return;
  }
  // Every other signal stops or ends the program, which puts the terminal back
  // and silences the speaker first. The song's clock stands still from before
  // the silence to after the sound is back.
  clock.Stopping();
  keyboard.Release();
  speaker_->Mute();
  if (!StopsTheProgram(signal)) EndBy(signal);
  StopBy(signal);
  keyboard.Attach();
  speaker_->Resume();
  clock.Continued(SongTime(0));
}

int Playback::StopNow(int status) {
  devices_.keyboard.Release();
  speaker_->ToneStop(devices_.clock.Now());
  speaker_->Drain();
  return status;
}

// The report is the program's last act; the tone is stopped before it.
int Playback::Fail(ErrorNumber error, CheckLocation where) {
  StopNow(error);
  return ReportRuntimeError(error, where);
}

}  // namespace

int RunPlayer(const std::vector<std::string>& args, PlayerDevices& devices) {
  if (int status = 0; AnswerHelpOrVersion(args, "songp", kHelp, &status)) return status;
  Console& console = devices.console;
  // A background job stops at its first write to a terminal set to tostop.
  if (console.WriteWouldStop()) StopBy(SIGTTOU);
  // An empty line, then the banner: in one write, each of which costs the first tone.
  if (int status = console.WriteLine(std::string(kLineEnd) + Banner())) return status;
  if (args.empty()) {
    for (std::string_view line : kUsage)
      if (int status = console.WriteLine(line)) return status;
    return kUsageStatus;
  }
  SongFileReader song(devices.files);
  if (ErrorNumber err = song.Open(args[0])) {
    if (int status = console.WriteLine(" Error while opening requested file!")) return status;
    return err;
  }
  Playback playback(devices);
  return playback.Play(song);
}

int PlayOnTerminal(const std::vector<std::string>& args, const SpeakerSource& open_speaker) {
  StartProgram();
  // Before any thread exists, so that every thread blocks the player's signals.
  PlayerSignals signals;
  // One handle for the console and the keyboard: each open of it costs the first tone.
  ControllingTerminal terminal;
  TerminalConsole console(terminal.handle());
  RealFileSystem files;
  SystemClock clock;
  TerminalKeyboard keyboard(terminal.handle(), clock, signals);
  PlayerDevices devices{console, files, keyboard, clock, open_speaker};
  return RunPlayer(args, devices);
}

}  // namespace songs
