// The player at a real terminal, playing through a speaker that writes down
// each call: dots and their times, keys, Ctrl-C, broken song files, signals,
// Ctrl-Z and fg, and the terminal left exactly as it was found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>

#include "common/runtime_error.h"
#include "player/player.h"
#include "tests/player/player_harness.h"
#include "tests/support/file_bytes.h"
#include "tests/support/job_shell.h"

namespace songs {
namespace {

using std::chrono::milliseconds;
using testing::Job;
using testing::PlayerRun;
using testing::PlayingText;
using testing::Song;
using testing::TempDir;
using testing::WriteFileBytes;

constexpr SongTime kLate = milliseconds(250);  // how late a call may be on a busy machine

// Checks what every run leaves: the terminal as it was found.
void ExpectTerminalAsFound(const PlayerRun& run) {
  EXPECT_TRUE(testing::SameSettings(run.Before(), run.Now()))
      << "before: " << testing::Describe(run.Before()) << "\nafter:  " << testing::Describe(run.Now());
}

// The song times of |events|' tone starts, counted from the first.
std::vector<SongTime> StartTimes(const std::vector<SpeakerEvent>& events) {
  std::vector<SongTime> times;
  for (const SpeakerEvent& e : testing::Starts(events)) times.push_back(e.at - events.front().at);
  return times;
}

std::vector<SongTime> Ms(std::initializer_list<int> values) {
  std::vector<SongTime> times;
  for (int v : values) times.push_back(milliseconds(v));
  return times;
}

TEST(PlaybackTest, PlaysEachRecordOnTheSongsOwnClock) {
  TempDir dir;
  WriteFileBytes(dir / "tune.snd", Song({{440, 60}, {0, 40}, {18, 30}, {880, 0}, {65535, 50}}));
  PlayerRun run(dir, {"tune.snd"});
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(run.terminal().console(), PlayingText() + ".....");
  EXPECT_EQ(run.terminal().standard_output(), "");
  EXPECT_EQ(run.terminal().standard_error(), "");
  ExpectTerminalAsFound(run);

  const std::vector<SpeakerEvent> events = run.Speaker();
  ASSERT_EQ(testing::Kinds(events), "SSSSSTD");
  // Each record starts where the ones before it end, exactly; every frequency
  // reaches the speaker, which keeps the rule on 18 Hz and below.
  EXPECT_EQ(StartTimes(events), Ms({0, 60, 100, 130, 130}));
  std::vector<int> frequencies;
  for (const SpeakerEvent& e : testing::Starts(events)) frequencies.push_back(e.frequency);
  EXPECT_EQ(frequencies, (std::vector<int>{440, 0, 18, 880, 65535}));
  EXPECT_EQ(events[5].at - events[0].at, milliseconds(180));  // the stop at the song's end
  // No call comes before its time, nor much after it.
  for (const SpeakerEvent& e : events) {
    if (e.kind != SpeakerEvent::kStart && e.kind != SpeakerEvent::kStop) continue;
    EXPECT_GE(e.called, e.at);
    EXPECT_LT(e.called, e.at + kLate);
  }
  // Each dot shows once its record's time has passed.
  const SongTime song_start = events[0].at;
  const SongTime ends[] = {milliseconds(60), milliseconds(100), milliseconds(130), milliseconds(130),
                           milliseconds(180)};
  std::size_t dots = 0;
  const std::size_t text = PlayingText().size();
  std::size_t shown = 0;
  for (const auto& chunk : run.terminal().chunks()) {
    const SongTime came = chunk.at.time_since_epoch();
    for (std::size_t k = 0; k < chunk.bytes.size(); ++k, ++shown) {
      if (shown < text) continue;
      ASSERT_LT(dots, 5u);
      EXPECT_GE(came, song_start + ends[dots]) << "dot " << dots;
      EXPECT_LT(came, song_start + ends[dots] + kLate) << "dot " << dots;
      ++dots;
    }
  }
  EXPECT_EQ(dots, 5u);
}

TEST(PlaybackTest, AnEmptySongStillStopsTheTone) {
  TempDir dir;
  WriteFileBytes(dir / "empty.snd", "");
  PlayerRun run(dir, {"empty.snd"});
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(run.terminal().console(), PlayingText());
  EXPECT_EQ(testing::Kinds(run.Speaker()), "TD");
  ExpectTerminalAsFound(run);
}

TEST(PlaybackTest, TheTerminalIsInKeyModeOnlyWhilePlaying) {
  TempDir dir;
  WriteFileBytes(dir / "tune.snd", Song({{440, 100}, {440, 200}}));
  PlayerRun run(dir, {"tune.snd"});
  ASSERT_TRUE(run.WaitForDots(1));
  const termios playing = run.Now();
  EXPECT_EQ(playing.c_lflag & (ICANON | ECHO), 0u) << testing::Describe(playing);
  EXPECT_NE(playing.c_lflag & ISIG, 0u) << "Ctrl-C must stay a signal";
  EXPECT_EQ(playing.c_iflag & ICRNL, 0u);
  EXPECT_EQ(playing.c_cc[VMIN], 1);
  EXPECT_EQ(run.Wait(), 0);
  ExpectTerminalAsFound(run);
}

// A song of |n| records of |ms| milliseconds each, alternating two tones.
std::string EvenSong(int n, int ms) {
  std::string song;
  for (int k = 0; k < n; ++k) song += Song({{k % 2 ? 660 : 440, ms}});
  return song;
}

TEST(PlaybackTest, EscEndsTheSongAfterTheRecordThatIsPlaying) {
  for (int k : {1, 3}) {
    TempDir dir;
    WriteFileBytes(dir / "tune.snd", EvenSong(5, 150));
    PlayerRun run(dir, {"tune.snd"});
    ASSERT_TRUE(run.WaitIntoRecord(static_cast<std::size_t>(k), milliseconds(50)));
    run.terminal().Type("\x1b");
    EXPECT_EQ(run.Wait(), 0) << k;
    EXPECT_EQ(run.terminal().console(), PlayingText() + std::string(static_cast<std::size_t>(k), '.')) << k;
    const std::vector<SpeakerEvent> events = run.Speaker();
    EXPECT_EQ(testing::Kinds(events), std::string(static_cast<std::size_t>(k), 'S') + "TD") << k;
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].at - events[0].at, milliseconds(150 * k))
        << "stop at the record's end";
    ExpectTerminalAsFound(run);
  }
}

TEST(PlaybackTest, KeysAreTakenOneCodePerRecord) {
  struct Case {
    std::string name, keys;
    int dots;  // records played
  } cases[] = {
      // Every other key is taken and dropped; keys of two codes take two records.
      {"letter, F5, e acute", "q\x1b[15~\xc3\xa9", 5},
      {"Up, Home, Alt-x", "\x1b[A\x1bOH\x1bx", 5},
      {"Esc behind a letter", "x\x1b", 2},
      {"Esc behind an arrow", "\x1b[1;5C\x1b", 3},
      {"Esc behind Delete and Enter", "\x1b[3~\r\x1b", 4},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFileBytes(dir / "tune.snd", Song({{440, 300}}) + EvenSong(4, 60));
    PlayerRun run(dir, {"tune.snd"});
    ASSERT_TRUE(run.WaitIntoRecord(1, milliseconds(50)));
    run.terminal().Type(c.keys);  // all during the first record
    EXPECT_EQ(run.Wait(), 0) << c.name;
    EXPECT_EQ(run.terminal().console(), PlayingText() + std::string(static_cast<std::size_t>(c.dots), '.'))
        << c.name;
    EXPECT_EQ(testing::Starts(run.Speaker()).size(), static_cast<std::size_t>(c.dots)) << c.name;
    ExpectTerminalAsFound(run);
  }
}

TEST(PlaybackTest, AnEscTypedAsARecordEndsStillEndsTheSong) {
  // The ESC is there when the record ends, with nothing behind it yet: the
  // key test waits out the short delay that tells Esc from an arrow key's
  // sequence, instead of letting the next record start.
  TempDir dir;
  WriteFileBytes(dir / "tune.snd", EvenSong(6, 100));
  PlayerRun run(dir, {"tune.snd"});
  // Typed in the middle of the record's last kEscDelay: it cannot stand alone
  // long enough by the record's end.
  const SongTime record_end_in = milliseconds(100);
  ASSERT_TRUE(run.WaitIntoRecord(2, record_end_in - kEscDelay / 2));
  run.terminal().Type("\x1b");
  const bool in_time =
      MonotonicNow() < testing::Starts(run.Speaker())[1].called + record_end_in - milliseconds(5);
  EXPECT_EQ(run.Wait(), 0);
  if (!in_time) GTEST_SKIP() << "the machine was too busy to type before the record's end";
  EXPECT_EQ(run.terminal().console(), PlayingText() + "..");
  EXPECT_EQ(testing::Kinds(run.Speaker()), "SSTD");
}

std::string ReadWhatIsLeft(int master) {
  // The terminal's slave side, as the shell would read it next.
  const int slave = ::open(::ptsname(master), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  char buffer[64];
  const ssize_t n = ::read(slave, buffer, sizeof buffer);
  ::close(slave);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

TEST(PlaybackTest, KeysNotTakenStayForTheShell) {
  TempDir dir;
  WriteFileBytes(dir / "tune.snd", Song({{440, 150}}));
  PlayerRun run(dir, {"tune.snd"});
  ASSERT_TRUE(run.WaitIntoRecord(1, milliseconds(30)));
  run.terminal().Type("ls\x1b[A");
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(run.terminal().console(), PlayingText() + ".");
  ExpectTerminalAsFound(run);
  EXPECT_EQ(ReadWhatIsLeft(run.terminal().master()), "s\x1b[A");
}

TEST(PlaybackTest, CtrlCStopsRightAfterTheDotOfTheRecordPlaying) {
  TempDir dir;
  WriteFileBytes(dir / "tune.snd", EvenSong(4, 150));
  PlayerRun run(dir, {"tune.snd"});
  ASSERT_TRUE(run.WaitIntoRecord(2, milliseconds(50)));
  run.terminal().Type("\x03");
  EXPECT_EQ(run.Wait(), 255);
  EXPECT_EQ(run.terminal().console(), PlayingText() + "..^C\r\n");
  EXPECT_EQ(run.terminal().standard_output(), "");
  const std::vector<SpeakerEvent> events = run.Speaker();
  EXPECT_EQ(testing::Kinds(events), "SSTD");  // nothing left sounding
  ExpectTerminalAsFound(run);
}

TEST(PlaybackTest, ABrokenEndPlaysEveryWholeRecordThenReportsAReadPastTheEnd) {
  const std::string whole = Song({{440, 30}, {660, 30}});
  struct Case {
    std::string tail;
    CheckLocation where;
    std::string kinds;
  } cases[] = {
      {"\x06", CheckLocation::kReadFrequency, "SSTD"},
      {"\x06\x01", CheckLocation::kReadDuration, "SSSTD"},
      {"\x06\x01\x32", CheckLocation::kReadDuration, "SSSTD"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFileBytes(dir / "broken.snd", whole + c.tail);
    PlayerRun run(dir, {"broken.snd"}, {.stdout_is_terminal = true});
    EXPECT_EQ(run.Wait(), 100) << c.tail.size();
    EXPECT_EQ(run.terminal().console(), PlayingText() + ".." + RuntimeErrorText(100, c.where))
        << c.tail.size();
    const std::vector<SpeakerEvent> events = run.Speaker();
    EXPECT_EQ(testing::Kinds(events), c.kinds) << c.tail.size();
    if (c.kinds == "SSSTD") {
      EXPECT_EQ(events[2].frequency, 262);  // the lone Frequency
    }
    ExpectTerminalAsFound(run);
  }
}

TEST(PlaybackTest, ASongFileWhoseSizeCannotBeHadEndsInTheReport) {
  // A file of /proc opens and reads, but has no end to move to.
  TempDir dir;
  PlayerRun run(dir, {"/proc/self/status"}, {.stdout_is_terminal = true});
  EXPECT_EQ(run.Wait(), 162);
  EXPECT_EQ(run.terminal().console(), PlayingText() + RuntimeErrorText(162, CheckLocation::kEndTest));
  EXPECT_EQ(testing::Kinds(run.Speaker()), "TD");
  ExpectTerminalAsFound(run);
}

TEST(PlaybackTest, EscOnASongFileOfOddSizeEndsCleanly) {
  TempDir dir;
  WriteFileBytes(dir / "odd.snd", EvenSong(3, 150) + "\x06");
  PlayerRun run(dir, {"odd.snd"});
  ASSERT_TRUE(run.WaitIntoRecord(1, milliseconds(50)));
  run.terminal().Type("\x1b");
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(run.terminal().console(), PlayingText() + ".");
  EXPECT_EQ(run.terminal().standard_output(), "");
  EXPECT_EQ(testing::Kinds(run.Speaker()), "STD");
  ExpectTerminalAsFound(run);
}

TEST(PlaybackTest, EverySignalThatEndsThePlayerPutsTheTerminalBackFirst) {
  // Each signal whose default action ends the program ends it by that signal,
  // with the terminal put back and the speaker muted first. A crash cannot
  // wait for the player: its handler puts the terminal back and silences the
  // PC speaker's device itself (PcSpeakerWaysOutTest), muting nothing else.
  struct Case {
    int signal;
    const char* kinds;
  };
  std::vector<Case> cases;
  for (int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                     SIGXFSZ, SIGSYS, SIGTRAP, SIGSTKFLT, SIGPWR, SIGIO, SIGRTMIN + 3})
    cases.push_back({signal, "SSM"});
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) cases.push_back({signal, "SS"});
  // All at once, each signalled during its long second record.
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<std::unique_ptr<PlayerRun>> runs;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    dirs.push_back(std::make_unique<TempDir>());
    WriteFileBytes(*dirs[k] / "tune.snd", Song({{440, 100}, {660, 2000}, {440, 100}}));
    runs.push_back(std::make_unique<PlayerRun>(*dirs[k], std::vector<std::string>{"tune.snd"}));
  }
  for (std::size_t k = 0; k < cases.size(); ++k) {
    ASSERT_TRUE(runs[k]->WaitIntoRecord(2, milliseconds(50)));
    runs[k]->terminal().Signal(cases[k].signal);
  }
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(strsignal(cases[k].signal));
    EXPECT_EQ(runs[k]->Wait(), 128 + cases[k].signal);
    EXPECT_EQ(testing::Kinds(runs[k]->Speaker()), cases[k].kinds);
    ExpectTerminalAsFound(*runs[k]);
  }
}

// A speaker that, from its second tone on, keeps a thread of its own busy: a
// thread the player did not make, that takes a second of CPU time.
class SpinningSpeaker : public RecordingSpeaker {
 public:
  using RecordingSpeaker::RecordingSpeaker;
  void ToneStart(std::uint16_t frequency, SongTime at) override {
    RecordingSpeaker::ToneStart(frequency, at);
    if (++starts_ == 2)
      std::thread([] {
        for (std::atomic<unsigned> n{0};; n.fetch_add(1, std::memory_order_relaxed)) {
        }
      }).detach();
  }

 private:
  int starts_ = 0;
};

TEST(PlaybackTest, ACpuTimeLimitEndsThePlayerThroughItsOwnWait) {
  // As prlimit --cpu=1:5 songp: the system's own SIGXCPU, once the process
  // has used a second of CPU time. Every thread blocks it, so it comes in
  // through the player's wait, mid-record.
  TempDir dir;
  const std::string song = dir / "tune.snd", log = dir / "speaker.log", before = dir / "before.termios";
  WriteFileBytes(song, Song({{440, 100}, {660, 30000}, {440, 100}}));
  testing::PtyProcess player([&] {
    const rlimit cpu{1, 5}, no_core{0, 0};
    ::setrlimit(RLIMIT_CPU, &cpu);
    ::setrlimit(RLIMIT_CORE, &no_core);
    testing::SnapshotTerminal(before);
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    return PlayOnTerminal({song}, [fd](Clock&) { return std::make_unique<SpinningSpeaker>(fd); });
  });
  EXPECT_EQ(player.Wait(std::chrono::seconds(25)), 128 + SIGXCPU);
  const std::vector<SpeakerEvent> events = ParseSpeakerRecording(testing::ReadFileBytes(log));
  ASSERT_EQ(testing::Kinds(events), "SSM");
  EXPECT_LT(events[2].called - events[1].called, std::chrono::seconds(20)) << "not before the record's end";
  termios after{};
  ::tcgetattr(player.master(), &after);
  EXPECT_TRUE(testing::SameSettings(testing::ReadSnapshot(before), after)) << testing::Describe(after);
}

// Types Ctrl-Z during record 2 of |run| and waits until the job has stopped.
bool StopDuringRecord2(PlayerRun& run) {
  if (!run.WaitIntoRecord(2, milliseconds(50))) return false;
  run.terminal().Type("\x1a");
  for (int i = 0; i < 500; ++i) {
    if (testing::ProcessState(run.JobPid()) == 'T') return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

TEST(PlaybackTest, CtrlZStopsAndFgGoesOnFromWhereItWas) {
  TempDir dir;
  WriteFileBytes(dir / "tune.snd", EvenSong(4, 150));
  PlayerRun run(dir, {"tune.snd"}, {.job = Job::kForeground});
  ASSERT_TRUE(StopDuringRecord2(run));
  // Stopped: the terminal is as it was found and the tone is silent.
  ExpectTerminalAsFound(run);
  EXPECT_EQ(testing::Kinds(run.Speaker()), "SSM");
  const std::size_t shown = run.terminal().console().size();
  std::this_thread::sleep_for(milliseconds(300));
  run.terminal().Signal(SIGUSR1);  // fg
  ASSERT_TRUE(run.WaitIntoRecord(3, milliseconds(30)));
  const termios playing = run.Now();
  EXPECT_EQ(playing.c_lflag & (ICANON | ECHO), 0u) << "key mode again after fg";
  run.terminal().Type("\x1b");
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(run.terminal().console(), PlayingText() + "...");
  EXPECT_EQ(shown, PlayingText().size() + 1) << "no dot while stopped";
  ExpectTerminalAsFound(run);

  const std::vector<SpeakerEvent> events = run.Speaker();
  ASSERT_EQ(testing::Kinds(events), "SSMRSTD");
  // The song clock stood still while stopped: the song's times are its own...
  EXPECT_EQ(StartTimes(events), Ms({0, 150, 300}));
  EXPECT_EQ(events[5].at - events[0].at, milliseconds(450));
  // ... and the rest of the record went on after fg, without catching up.
  const SongTime stopped = events[3].called - events[2].called;
  EXPECT_GE(stopped, milliseconds(300));
  // (From the song's start on its clock, which is the monotonic clock until the stop.)
  EXPECT_GE(events[4].called - events[0].at, milliseconds(300) + stopped);
  EXPECT_LT(events[4].called - events[0].at, milliseconds(300) + stopped + kLate);
}

TEST(PlaybackTest, ABackgroundJobLeavesTheTerminalAlone) {
  TempDir dir;
  WriteFileBytes(dir / "tune.snd", EvenSong(3, 100));
  PlayerRun run(dir, {"tune.snd"}, {.job = Job::kBackground});
  ASSERT_TRUE(run.WaitForDots(0));
  ExpectTerminalAsFound(run);
  run.terminal().Type("\x1b");  // not the player's to read
  EXPECT_EQ(run.Wait(), 0);
  std::string console = run.terminal().console();
  // The terminal echoes what is typed, as the shell left it.
  for (auto at = console.find("^["); at != std::string::npos; at = console.find("^[")) console.erase(at, 2);
  EXPECT_EQ(console, PlayingText() + "...");
  ExpectTerminalAsFound(run);
}

TEST(PlaybackTest, ABackgroundedJobGoesOnAndTakesTheTerminalAtFg) {
  TempDir dir;
  WriteFileBytes(dir / "tune.snd", EvenSong(8, 100));
  PlayerRun run(dir, {"tune.snd"}, {.job = Job::kForeground});
  ASSERT_TRUE(StopDuringRecord2(run));
  run.terminal().Signal(SIGUSR2);  // bg: plays on, but the terminal is the shell's
  ASSERT_TRUE(run.WaitForDots(2));
  ExpectTerminalAsFound(run);
  // fg gives the running job the terminal, and continues nothing: the player
  // takes the keyboard back at its next record.
  run.terminal().Signal(SIGUSR1);
  bool key_mode = false;
  for (int i = 0; i < 200 && !key_mode; ++i) {
    run.terminal().WaitFor("\x01", milliseconds(5));
    key_mode = (run.Now().c_lflag & (ICANON | ECHO)) == 0;
  }
  ASSERT_TRUE(key_mode) << "no key mode after fg";
  run.terminal().Type("\x1b");
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(run.terminal().console().find("^["), std::string::npos) << run.terminal().console();
  EXPECT_LT(testing::Starts(run.Speaker()).size(), 8u) << "Esc did not end the song";
  EXPECT_EQ(testing::Kinds(run.Speaker()).substr(0, 4), "SSMR");
  ExpectTerminalAsFound(run);
}

}  // namespace
}  // namespace songs
