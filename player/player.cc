#include "player/player.h"

#include <array>
#include <atomic>
#include <string_view>

#include "common/runtime_error.h"
#include "common/song_file.h"
#include "platform/sound/speaker_silent.h"
#include "platform/terminal/signals.h"

namespace songs {
namespace {

constexpr std::string_view kBanner = "Plovik Chat - Song Player 1.00 - (C) 2026 Plovik Chat song tools";

constexpr std::array<std::string_view, 6> kUsage = {
    "", "   Syntax:", "          SONGP <in_file>", "", "   <in_file>   : Special compiled file to play.", "",
};

// The speaker a song plays through: silent until the one opened is handed
// over, which may take a while. A signal handler may call it at any time.
class OpeningSpeaker : public Speaker {
 public:
  void HandOver(std::unique_ptr<Speaker> speaker) {
    opened_ = std::move(speaker);
    current_.store(opened_.get());
  }
  void ToneStart(std::uint16_t frequency, SongTime at) override { current_.load()->ToneStart(frequency, at); }
  void ToneStop(SongTime at) override { current_.load()->ToneStop(at); }
  void Drain() override { current_.load()->Drain(); }
  void Mute() noexcept override { current_.load()->Mute(); }
  void Resume() override { current_.load()->Resume(); }

 private:
  SilentSpeaker silent_;
  std::unique_ptr<Speaker> opened_;
  std::atomic<Speaker*> current_{&silent_};
};

// One song being played: the keyboard is attached and the signals watched for
// as long as it lives, from before the speaker opens, so that no key typed
// meanwhile is echoed.
class Playback {
 public:
  explicit Playback(PlayerDevices& devices)
      : devices_(devices), signals_(devices.keyboard, speaker_, devices.clock) {
    devices_.keyboard.Attach();
  }
  ~Playback() { devices_.keyboard.Release(); }
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  // Plays |song| from its start and gives the exit status.
  int Play(SongFileReader& song);

 private:
  // Waits until |deadline|; after a stop (Ctrl-Z) and fg, takes the terminal
  // and the sound back and waits for the rest.
  void WaitUntil(SongTime deadline);
  // Leaves nothing sounding and gives |status|: for the break key and the report.
  int StopNow(int status);
  int Fail(ErrorNumber error, CheckLocation where);

  PlayerDevices& devices_;
  OpeningSpeaker speaker_;
  PlayerSignals signals_;
};

int Playback::Play(SongFileReader& song) {
  speaker_.HandOver(devices_.open_speaker(devices_.clock));
  // A Ctrl-C while the sound output opened ends the program at once.
  if (int status = devices_.console.CheckBreak()) return StopNow(status);
  // The terminal is already in key mode, so that no key typed from here on
  // is echoed.
  if (int status = devices_.console.Write(" Playing file .")) return StopNow(status);
  // Each record is timed from the song's start, so that the player's own steps
  // between two waits never add up over a song.
  SongTime at = devices_.clock.Now();
  while (true) {
    bool at_end = false;
    if (ErrorNumber err = song.AtEnd(&at_end)) return Fail(err, CheckLocation::kEndTest);
    if (at_end) break;
    std::uint16_t word = 0;
    if (ErrorNumber err = song.ReadWord(&word)) return Fail(err, CheckLocation::kReadFrequency);
    speaker_.ToneStart(word, at);
    if (ErrorNumber err = song.ReadWord(&word)) return Fail(err, CheckLocation::kReadDuration);
    at += std::chrono::milliseconds(word);
    WaitUntil(at);
    if (int status = devices_.console.Write(".")) return StopNow(status);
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
  speaker_.ToneStop(at);
  speaker_.Drain();
  return 0;
}

void Playback::WaitUntil(SongTime deadline) {
  while (!devices_.clock.WaitUntilOrWake(deadline)) {
    if (signals_.TakeContinued()) {
      devices_.keyboard.Attach();
      speaker_.Resume();
    }
  }
}

int Playback::StopNow(int status) {
  devices_.keyboard.Release();
  speaker_.ToneStop(devices_.clock.Now());
  speaker_.Drain();
  return status;
}

// The report is the program's last act; the tone is stopped before it.
int Playback::Fail(ErrorNumber error, CheckLocation where) {
  StopNow(error);
  return ReportRuntimeError(error, where);
}

}  // namespace

int RunPlayer(const std::vector<std::string>& args, PlayerDevices& devices) {
  Console& console = devices.console;
  if (int status = console.WriteLine("")) return status;
  if (int status = console.WriteLine(kBanner)) return status;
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

int PlayOnTerminal(const std::vector<std::string>& args, const SpeakerOpener& open_speaker) {
  StartProgram();
  TerminalConsole console;
  RealFileSystem files;
  TerminalKeyboard keyboard;
  SystemClock clock;
  PlayerDevices devices{console, files, keyboard, clock, open_speaker};
  return RunPlayer(args, devices);
}

}  // namespace songs
