// songp through real sound servers, started by the tests themselves: a
// private PulseAudio, and a private PipeWire with WirePlumber at forced
// quanta. What leaves the server's sink is compared, half wave for half wave
// from the first tone, with what songp plays into ALSA's file device: the
// same tones in turn, each as long within a few milliseconds (as far as the
// server's clock moves the changes), nothing cut short, no silence between. Then the
// server is killed, stopped, and songp stopped and continued; and a long song
// plays on a server whose clock runs fast or slow.
//
// Each server test skips, with one line saying why, where its server cannot
// run on this machine.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/speaker.h"
#include "platform/sound/speaker_emulated.h"
#include "platform/sound/square_wave.h"
#include "tests/player/player_harness.h"
#include "tests/support/alsa_capture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/job_shell.h"
#include "tests/support/song_bytes.h"
#include "tests/support/sound_server.h"
#include "tests/support/wave_analysis.h"

namespace songs {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing::PtyProcess;
using testing::Record;
using testing::SoundServer;
using testing::TempDir;
using Steady = std::chrono::steady_clock;

constexpr int kRuns = 20;

const std::vector<int> kNotes = {262, 294,  330,  349,  392,  440,  494,  523,  587,  659,  698,  784, 880,
                                 988, 1047, 1175, 1319, 1397, 1568, 1760, 1976, 2093, 2349, 2637, 2794};

// Five seconds of tones a record apart, with waits that carry the tone on.
std::vector<Record> FiveSecondSong() {
  std::vector<Record> song;
  for (int i = 0; i < 25; ++i) {
    song.push_back({kNotes[i], i % 5 ? 200 : 150});
    if (i % 5 == 0) song.push_back({0, 50});
  }
  return song;
}
constexpr auto kSongLength = 5000ms;
// What the console shows behind the banner once the whole song has played: a dot a record.
const std::string kPlayedToTheEnd = " Playing file ." + std::string(30, '.');

// How far a tone's length may differ from the file device's: a server whose clock
// runs off moves the changes in steps of 2 ms, and a change takes over at the next
// edge of the wave, up to a half of the lowest tone later.
constexpr std::size_t kSlack = SoundServer::kRate * 6 / 1000;

struct ServerCase {
  SoundServer::Kind kind;
  int quantum;
  double clock_off = 0;  // how far the server's clock runs off, under libfaketime
};

std::string CaseName(const ::testing::TestParamInfo<ServerCase>& info) {
  if (info.param.kind == SoundServer::Kind::kPulseAudio)
    return std::string("PulseAudio") + (info.param.clock_off > 0   ? "Fast"
                                        : info.param.clock_off < 0 ? "Slow"
                                                                   : "");
  return info.param.quantum ? "PipeWireAtQuantum" + std::to_string(info.param.quantum) : "PipeWire";
}

// CPU time the process |pid| has used.
std::chrono::microseconds CpuTime(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int k = 3; k <= 15 && fields >> field; ++k)
    if (k == 14 || k == 15) ticks += std::stol(field);
  return std::chrono::microseconds(ticks * 1000000 / ::sysconf(_SC_CLK_TCK));
}

// Resident memory of process |pid|, in kB.
long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

class SongpServerTest : public ::testing::TestWithParam<ServerCase> {
 protected:
  void SetUp() override {
    if (testing::PcSpeakerWouldBeChosen()) GTEST_SKIP() << "this machine's PC speaker comes first";
    std::string why_not;
    const double off = GetParam().clock_off;
    server_ = SoundServer::Start(GetParam().kind,
                                 {.quantum = GetParam().quantum,
                                  .faketime = off ? "+0 x" + std::to_string(1 + off) : "",
                                  .cpus = pair_.cpus()},
                                 &why_not);
    if (!server_) GTEST_SKIP() << why_not;
    testing::WriteFileBytes(song_, testing::Song(FiveSecondSong()));
  }

  // What songp plays of the song into ALSA's file device.
  std::vector<std::int16_t> Reference() {
    testing::AlsaCapture capture;
    PtyProcess songp({SONGP_PATH, song_}, {.extra_env = {capture.environment()}});
    EXPECT_EQ(songp.Wait(), 0);
    return capture.samples();
  }

  // Starts songp on |song|, playing into the server, on the test's two CPUs.
  std::unique_ptr<PtyProcess> StartSongp(const std::string& song = {}) {
    return std::make_unique<PtyProcess>(
        std::vector<std::string>{SONGP_PATH, song.empty() ? song_ : song},
        testing::PtyOptions{.before_exec = [this] { testing::RunOn(pair_.cpus()); },
                            .extra_env = server_->environment()});
  }

  // Waits until record |index| (from 0) of the song is 100 ms into playing; the
  // song's records end 200 ms apart from the 6th on.
  static void WaitIntoRecord(PtyProcess& songp, int dots) {
    ASSERT_TRUE(songp.WaitFor(" Playing file ." + std::string(dots, '.')));
    std::this_thread::sleep_for(100ms);
  }

  // What left the server from sample |from| of the capture on, once it has been
  // silent for 200 ms: the capture lags a little behind the server.
  std::vector<std::int16_t> CapturedSince(std::size_t from) {
    const auto deadline = Steady::now() + 2s;
    while (true) {
      const std::vector<std::int16_t> all = server_->samples();
      std::size_t end = all.size();
      while (end > from && all[end - 1] == 0) --end;
      if (all.size() - end >= SoundServer::kRate / 5 || Steady::now() > deadline)
        return std::vector<std::int16_t>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
      std::this_thread::sleep_for(20ms);
    }
  }

  // The time from the song's start to its first sound leaving the server.
  double LatencyMs(const PtyProcess& songp, std::size_t from) {
    const auto samples = server_->samples();
    std::size_t first = from;
    while (first < samples.size() && std::abs(int{samples[first]}) < 4000) ++first;
    return std::chrono::duration<double, std::milli>(server_->ArrivalOf(first) -
                                                     songp.ShownAt(" Playing file ."))
        .count();
  }

  const testing::CpuPair pair_;  // the two cores of its runs and its server
  std::unique_ptr<SoundServer> server_;
  TempDir dir_;
  const std::string song_ = dir_ / "song.snd";
};

TEST_P(SongpServerTest, EveryRunPlaysTheSongWholeWithNoGapOnTwoCoresOneBusy) {
#ifdef SONGS_SANITIZE
  GTEST_SKIP() << "the sanitizers slow the render thread down: the plain build measures this";
#endif
  // Another program keeps one of the two cores busy. The server's threads and the
  // sound library's, like songp's render thread, run real-time where the system
  // allows it; where it does not (an ordinary user, usually), they take their turns
  // with it as the scheduler shares the core out, and the song is still whole. A
  // graph cycle of 5.3 ms is then beyond what the scheduler promises (docs/testing.md
  // has the figures).
  if (!testing::RealTimeAllowed() && GetParam().quantum != 0 && GetParam().quantum < 1024)
    GTEST_SKIP() << "real-time scheduling is not allowed here, which cycles of " << GetParam().quantum
                 << " samples need";
  const auto want = Reference();
  const testing::BusyCpu busy(pair_.cpus().front());
  double least = 1e9, most = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1) + " on " + server_->name());
    const std::size_t before = server_->samples().size();
    const auto songp = StartSongp();
    ASSERT_EQ(songp->Wait(), 0);
    // The tail too: songp closing the device early would have cut it off.
    const auto got = CapturedSince(before);
    EXPECT_EQ(testing::DifferenceInTones(want, got, kNotes, kSlack), "");
    EXPECT_EQ(songp->standard_error(), "");
    EXPECT_EQ(songp->console(), testing::BannerText() + kPlayedToTheEnd);
    const double latency = LatencyMs(*songp, before);
    least = std::min(least, latency);
    most = std::max(most, latency);
  }
  RecordProperty("latency_ms",
                 std::to_string(static_cast<int>(least)) + "-" + std::to_string(static_cast<int>(most)));
  std::printf("%s: sound %.0f-%.0f ms after its time\n", server_->name().c_str(), least, most);
}

// The faults, on one server of each kind.
using SongpServerFaultTest = SongpServerTest;

TEST_P(SongpServerFaultTest, AKilledServerLeavesTheSongSilentOnTimeIdleAndFlat) {
  const auto songp = StartSongp();
  WaitIntoRecord(*songp, 5);
  server_->Signal(SIGKILL);
  std::this_thread::sleep_for(500ms);
  const auto cpu_before = CpuTime(songp->pid());
  const long memory_before = ResidentKb(songp->pid());
  const auto from = Steady::now();
  std::this_thread::sleep_for(2000ms);
  const double share =
      double(
          std::chrono::duration_cast<std::chrono::microseconds>(CpuTime(songp->pid()) - cpu_before).count()) /
      double(std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - from).count());
  const long memory_after = ResidentKb(songp->pid());
  EXPECT_EQ(songp->Wait(), 0);
  const auto ended = Steady::now();
  EXPECT_LT(share, 0.05);
  EXPECT_LT(memory_after - memory_before, 512) << memory_before << " kB, then " << memory_after << " kB";
  // On time: the last dot the song's length after its start, and the program's end
  // soon after. In the sanitized build the leak check at exit alone takes some 250 ms
  // for an ordinary user (214 to 307 ms in 30 runs; 17 to 38 with it off).
  const auto started = songp->ShownAt(" Playing file .");
  EXPECT_LT(songp->ShownAt(kPlayedToTheEnd) - started, kSongLength + 300ms);
  EXPECT_LT(ended - started, kSongLength + 500ms);
  EXPECT_GT(ended - started, kSongLength - 50ms);
  EXPECT_EQ(songp->console(), testing::BannerText() + kPlayedToTheEnd);
  const std::string line = songp->standard_error();
  EXPECT_TRUE(line.starts_with("songp: sound output lost: ALSA device \"default\" ")) << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  std::printf("%s killed: the end %+.0f ms off the song's length, %.2f %% of a core, memory %+ld kB\n",
              server_->name().c_str(),
              std::chrono::duration<double, std::milli>(ended - started - kSongLength).count(), 100 * share,
              memory_after - memory_before);
}

TEST_P(SongpServerFaultTest, AStoppedServerHoldsTheEndUpOnlyForTheDrainsSlack) {
  // Stopped early in the song, and 150 ms before its end, while the last sound is awaited.
  for (const int dots : {5, 29}) {
    SCOPED_TRACE("stopped after dot " + std::to_string(dots));
    const auto songp = StartSongp();
    if (dots == 29) {
      ASSERT_TRUE(songp->WaitFor(" Playing file ." + std::string(dots, '.')));
      std::this_thread::sleep_for(50ms);
    } else {
      WaitIntoRecord(*songp, dots);
    }
    server_->Signal(SIGSTOP);
    EXPECT_EQ(songp->Wait(), 0);
    const auto ended = Steady::now();
    server_->Signal(SIGCONT);
    const auto started = songp->ShownAt(" Playing file .");
    EXPECT_LT(ended - started, kSongLength + 500ms);
    std::printf("%s stopped after dot %d: the end %.0f ms after the song's length\n", server_->name().c_str(),
                dots, std::chrono::duration<double, std::milli>(ended - started - kSongLength).count());
    EXPECT_EQ(songp->console(), testing::BannerText() + kPlayedToTheEnd);
    EXPECT_EQ(songp->standard_error(), "songp: sound output lost: ALSA device \"default\" did not answer\n");
    // The server, going on, takes the next song.
    server_.reset();
    std::string why_not;
    server_ =
        SoundServer::Start(GetParam().kind, {.quantum = GetParam().quantum, .cpus = pair_.cpus()}, &why_not);
    ASSERT_NE(server_, nullptr) << why_not;
  }
}

TEST_P(SongpServerFaultTest, AfterTheServerStallsTheSoundIsTheSongOnItsClockAgainWithinHalfASecond) {
  // How long the sound lags the song's clock: at its first sound, and at its end.
  const auto lag_ms = [&](const PtyProcess& songp, std::size_t index, SongTime into) {
    return std::chrono::duration<double, std::milli>(server_->ArrivalOf(index) -
                                                     (songp.ShownAt(" Playing file .") + into))
        .count();
  };
  // PipeWire, stopped, may come back holding a step less sound of its own than it did,
  // never more, though songp's stream holds what it held and no sample is lost
  // (docs/sound.md has the runs). So through PipeWire the lag may fall by up to a block
  // of its default quantum (1024 samples, 21.3 ms).
  const double shed_ms =
      GetParam().kind == SoundServer::Kind::kPipeWire ? 1024 * 1000.0 / SoundServer::kRate - 5 : 0;
  for (const auto stall : {100ms, 1000ms, 3000ms}) {
    SCOPED_TRACE("stalled for " + std::to_string(stall.count()) + " ms");
    const std::size_t before = server_->samples().size();
    const auto songp = StartSongp();
    WaitIntoRecord(*songp, 5);
    server_->Signal(SIGSTOP);
    std::this_thread::sleep_for(stall);
    server_->Signal(SIGCONT);
    const auto back = Steady::now();
    EXPECT_EQ(songp->Wait(), 0);
    EXPECT_EQ(songp->standard_error(), "");
    const auto got = CapturedSince(before);
    const auto wave = testing::FromPcm(got);
    const std::size_t first = testing::FirstLoud(wave, 0.12), end = testing::EndOfLoud(wave, 0.12);
    ASSERT_LT(first, end);
    // From half a second after the server's return to the song's end: no silence, and
    // the end as far behind its time as the first sound was behind its own. PipeWire's
    // null sink, driven by a timer, may make up for the cycles it missed while stopped
    // in one burst of silence, faster than its pace, which the capture dates at its pace
    // and so seems to reach past the half second (in 4 of 119 stalls of 3 s, up to 1.7 s
    // of silence, the song's sound back 35 ms after the return): so the stretch runs
    // back from the end to the last sample that left within the half second.
    std::size_t from = end;
    while (from > first && server_->ArrivalOf(before + from - 1) >= back + 500ms) --from;
    const std::size_t quiet = testing::LongestQuiet(wave, 0.05, from, end);
    EXPECT_LT(quiet, SoundServer::kRate * 3 / 1000)
        << "a silence of " << quiet * 1000 / SoundServer::kRate << " ms, "
        << (from - first) * 1000 / SoundServer::kRate << " ms after the first sound";
    const double at_first = lag_ms(*songp, before + first, 0ms),
                 at_end = lag_ms(*songp, before + end, kSongLength);
    EXPECT_LE(at_end, at_first + 5);
    EXPECT_GE(at_end, at_first - 5 - shed_ms);
    std::printf("%s stalled for %lld ms: the sound %.1f ms behind its time at first, %.1f ms at its end\n",
                server_->name().c_str(), static_cast<long long>(stall.count()), at_first, at_end);
  }
}

TEST_P(SongpServerFaultTest, CtrlZAndFgGoOnFromTheSampleWhereTheSoundStopped) {
  const auto want = Reference();
  const std::string pid_file = dir_ / "job.pid";
  const std::size_t before = server_->samples().size();
  // songp as the foreground job of a shell, as a user runs it.
  PtyProcess shell(
      [&] {
        return testing::RunJob(
            [&] {
              testing::RunOn(pair_.cpus());
              ::execl(SONGP_PATH, SONGP_PATH, song_.c_str(), nullptr);
              return 127;
            },
            true, pid_file);
      },
      {.extra_env = server_->environment()});
  WaitIntoRecord(shell, 7);
  shell.Type("\x1a");
  const int job = std::stoi(testing::ReadFileBytes(pid_file));
  for (int i = 0; i < 500 && testing::ProcessState(job) != 'T'; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(testing::ProcessState(job), 'T');
  std::this_thread::sleep_for(500ms);
  shell.Signal(SIGUSR1);  // fg
  EXPECT_EQ(shell.Wait(), 0);
  EXPECT_EQ(testing::DifferenceInTones(want, CapturedSince(before), kNotes, kSlack, /*one_pause=*/true), "");
  EXPECT_EQ(shell.standard_error(), "");
}

// A long song on a server whose clock runs 0.1 % fast or slow, as a card's crystal
// may (libfaketime gives the server its clock).
using SongpServerClockTest = SongpServerTest;

TEST_P(SongpServerClockTest, ALongSongOnAServerWhoseClockIsOffPlaysWithNoGapAndNoSkipInItsTime) {
#ifdef SONGS_SANITIZE
  GTEST_SKIP() << "the sanitizers slow the render thread down: the plain build measures this";
#endif
  constexpr int kSeconds = 60, kRecordMs = 200;
  const std::vector<int> notes = {330, 392, 440, 523, 587, 659, 784, 880};
  std::vector<Record> records;
  for (int i = 0; i < kSeconds * 1000 / kRecordMs; ++i) records.push_back({notes[(i * 5) % 8], kRecordMs});
  const std::string song = dir_ / "minute.snd";
  testing::WriteFileBytes(song, testing::Song(records));
  // The song's wave as the song's clock times it.
  SquareWave reference(SoundServer::kRate, EmulatedSpeaker::kLevel);
  std::int64_t at = 0;
  for (const Record& r : records) {
    reference.Sound(at, ToneDivisor(static_cast<std::uint16_t>(r.frequency)));
    at += std::int64_t{SoundServer::kRate} * r.duration / 1000;
  }
  reference.Silence(at);
  const std::vector<std::int16_t> want = testing::RenderPcm(reference, static_cast<std::size_t>(at) + 960);

  const std::size_t before = server_->samples().size();
  const auto songp = StartSongp(song);
  ASSERT_EQ(songp->Wait(std::chrono::seconds(kSeconds + 30)), 0);
  EXPECT_EQ(songp->standard_error(), "");
  const auto got = CapturedSince(before);
  EXPECT_EQ(testing::DifferenceInTones(want, got, notes, kSlack), "");
  // In the server's time: it takes 0.1 % more (or fewer) samples a second, and the song
  // lasts a minute of the song's clock, so it has as many more (or fewer) samples.
  const auto wave = testing::FromPcm(got);
  const double off = double(testing::EndOfLoud(wave, 0.12) - testing::FirstLoud(wave, 0.12)) / double(at) - 1;
  EXPECT_NEAR(off, GetParam().clock_off, 0.0004);
  std::printf("%s, its clock %+.0f ppm off: the song %+.0f ppm long in its samples\n",
              server_->name().c_str(), GetParam().clock_off * 1e6, off * 1e6);
}

INSTANTIATE_TEST_SUITE_P(Servers, SongpServerTest,
                         ::testing::Values(ServerCase{SoundServer::Kind::kPulseAudio, 0},
                                           ServerCase{SoundServer::Kind::kPipeWire, 256},
                                           ServerCase{SoundServer::Kind::kPipeWire, 1024},
                                           ServerCase{SoundServer::Kind::kPipeWire, 2048}),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Servers, SongpServerFaultTest,
                         ::testing::Values(ServerCase{SoundServer::Kind::kPulseAudio, 0},
                                           ServerCase{SoundServer::Kind::kPipeWire, 0}),
                         CaseName);
// PipeWire's graph does not run under libfaketime.
INSTANTIATE_TEST_SUITE_P(Servers, SongpServerClockTest,
                         ::testing::Values(ServerCase{SoundServer::Kind::kPulseAudio, 0, 0.001},
                                           ServerCase{SoundServer::Kind::kPulseAudio, 0, -0.001}),
                         CaseName);

}  // namespace
}  // namespace songs
