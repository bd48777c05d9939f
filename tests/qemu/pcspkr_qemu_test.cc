// songp on the PC speaker of a machine under QEMU, through Debian's own kernel
// and its pcspkr driver: what the driver wrote to the timer and the speaker
// port, with the machine's time, from QEMU's trace; how it sounded, from
// QEMU's recording of its speaker.
//
// One boot plays every case in turn, each between "@case <name>" and
// "@status <exit status>" on the machine's console:
//   no-speaker  the input devices are there but not the speaker's driver (nor
//               libasound, which songp does not need to start);
//   no-link     the driver without udev's by-path link, as in any initramfs;
//   link        the same song through the link;
//   esc, ctrl-c, sigterm   on a terminal, in the middle of a record.
// QEMU counts instructions for its clock (-icount), so the machine's time is
// the same on every run, however busy the host is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>

#include "tests/support/file_bytes.h"
#include "tests/support/machine_trace.h"
#include "tests/support/qemu_machine.h"
#include "tests/support/song_bytes.h"
#include "tests/support/wave_analysis.h"

namespace songs {
namespace {

using testing::MachineTrace;
using testing::SpeakerChange;

// The clock the kernel's driver divides for the timer's count (songp's own
// wave takes the PC's 1193181 Hz).
constexpr int kDriverTimerHz = 1193182;
constexpr double kTimeTolerance = 20;     // ms, for every change and every length
constexpr double kPitchTolerance = 1e-3;  // of the frequency the timer count makes

struct Record {
  int frequency;
  int ms;
};

// Every kind of record: a leading wait, a wait carrying a tone, 18 Hz (nothing
// changes), low and high tones, and 20 Hz, which this driver sounds as silence.
const std::vector<Record> kTones = {{0, 150},  {440, 300},  {0, 200},  {1000, 250}, {18, 100},
                                    {50, 300}, {3000, 200}, {20, 100}, {4000, 150}};
// Four tones of 300 ms; the key or signal comes 150 ms into the second.
const std::vector<Record> kKeys = {{440, 300}, {660, 300}, {880, 300}, {1100, 300}};
constexpr int kActAfterRecords = 1;
constexpr int kActAfterMs = 150;
const std::vector<Record> kShort = {{440, 100}};

std::string SongBytes(const std::vector<Record>& records) {
  std::string bytes;
  for (const Record& r : records) bytes += testing::Song({{r.frequency, r.ms}});
  return bytes;
}

// What the kernel's driver sounds for |song| played from time 0 and stopped at
// |end_ms|: each record of 19 Hz or more sets the count 1193182 div f, or
// silence at 20 Hz and below and at 32767 Hz and above; lower records change nothing.
std::vector<SpeakerChange> DriverChanges(const std::vector<Record>& song, double end_ms = 1e9) {
  std::vector<SpeakerChange> changes;
  int sounding = 0;
  double at = 0;
  for (const Record& r : song) {
    if (at >= end_ms) break;
    if (r.frequency >= 19) {
      const int count = r.frequency > 20 && r.frequency < 32767 ? kDriverTimerHz / r.frequency : 0;
      if (count != sounding) changes.push_back({at, count});
      sounding = count;
    }
    at += r.ms;
  }
  if (sounding != 0) changes.push_back({std::min(at, end_ms), 0});
  return changes;
}

double PlayedMs(const std::vector<Record>& song, int records) {
  double ms = 0;
  for (int i = 0; i < records; ++i) ms += song[static_cast<std::size_t>(i)].ms;
  return ms;
}

std::vector<double> ReadWav(const std::string& path) {
  const std::string bytes = testing::ReadFileBytes(path);
  const auto data = bytes.find("data");
  std::vector<std::int16_t> pcm;
  for (std::size_t at = data == std::string::npos ? bytes.size() : data + 8; at + 1 < bytes.size(); at += 2)
    pcm.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                            static_cast<std::uint8_t>(bytes[at + 1]) << 8));
  return testing::FromPcm(pcm);
}

// One case of the run: its stretch of console and what the speaker did meanwhile.
struct Case {
  int status = -1;
  std::string console;  // between its two marks
  std::vector<double> console_ms;
  std::vector<SpeakerChange> speaker;  // from its start to its status
  int changes_after = 0;               // changes from its status to the next case
  double start_ms = 0;

  // When |text| was written on the console; -1 when it was not.
  double When(const std::string& text) const {
    const auto at = console.find(text);
    return at == std::string::npos ? -1 : console_ms[at + text.size() - 1];
  }
};

class PcSpeakerUnderQemuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Boot(); }

  void SetUp() override { ASSERT_TRUE(error_.empty()) << error_ << "\nconsole:\n" << trace_.console; }

  static void Boot();
  static void SplitIntoCases();

  // Checks the changes of |c| from its song's start against |expected|.
  static void ExpectChanges(const Case& c, const std::vector<SpeakerChange>& expected);

  static inline std::string error_;
  static inline MachineTrace trace_;
  static inline std::map<std::string, Case> cases_;
  static inline std::vector<double> wav_;
  static inline double worst_change_ms_ = 0, worst_length_ms_ = 0;
};

void PcSpeakerUnderQemuTest::Boot() {
  const std::string kernel = std::string(QEMU_FILES_DIR) + "/kernel";
  if (::access((kernel + "/vmlinuz").c_str(), R_OK) != 0) {
    error_ = "no kernel in " + kernel +
             ": the test qemu_kernel fetches it (ctest -R PcSpeakerUnderQemu runs both)";
    return;
  }
  testing::QemuMachine machine(kernel);
  machine.AddProgram("bin/songp", SONGP_PATH);
  machine.AddProgram("bin/on_terminal", ON_TERMINAL_PATH);
  machine.AddFile("songs/tones.snd", SongBytes(kTones));
  machine.AddFile("songs/keys.snd", SongBytes(kKeys));
  machine.AddFile("songs/short.snd", SongBytes(kShort));
  const std::string act = std::to_string(kActAfterRecords) + " " + std::to_string(kActAfterMs);
  error_ = machine.Run(R"(play() { name=$1; shift; echo "@case $name"; "$@"; echo "@status $?"; }
insmod /lib/modules/evdev.ko
play no-speaker /bin/songp /songs/short.snd
insmod /lib/modules/pcspkr.ko
play no-link /bin/songp /songs/tones.snd
)" + std::string(testing::kLinkPcSpeaker) +
                           R"(play link /bin/songp /songs/tones.snd
play esc /bin/on_terminal )" +
                           act +
                           R"( esc /bin/songp /songs/keys.snd
play ctrl-c /bin/on_terminal )" +
                           act + R"( ctrl-c /bin/songp /songs/keys.snd
play sigterm /bin/on_terminal )" +
                           act + R"( sigterm /bin/songp /songs/keys.snd)",
                       QEMU_RUN_DIR);
  trace_ = machine.trace();
  wav_ = ReadWav(std::string(QEMU_RUN_DIR) + "/speaker.wav");
  if (error_.empty()) SplitIntoCases();
}

void PcSpeakerUnderQemuTest::SplitIntoCases() {
  const std::string& console = trace_.console;
  for (std::size_t at = console.find("@case "); at != std::string::npos;
       at = console.find("@case ", at + 1)) {
    const auto name_end = console.find_first_of("\r\n", at);
    const auto status = console.find("@status ", name_end);
    if (status == std::string::npos) break;
    Case& c = cases_[console.substr(at + 6, name_end - at - 6)];
    c.status = std::atoi(console.c_str() + status + 8);
    c.console = console.substr(name_end, status - name_end);
    c.console_ms.assign(trace_.console_ms.begin() + static_cast<long>(name_end),
                        trace_.console_ms.begin() + static_cast<long>(status));
    const double begin = trace_.console_ms[at], end = trace_.console_ms[status];
    const auto next = console.find("@case ", status);
    const double next_begin = next == std::string::npos ? 1e18 : trace_.console_ms[next];
    for (const SpeakerChange& change : trace_.speaker) {
      if (change.ms >= begin && change.ms < end) c.speaker.push_back(change);
      if (change.ms >= end && change.ms < next_begin) ++c.changes_after;
    }
    // The song's clock starts as " Playing file ." is shown; on a terminal of
    // its own that is not on the console, and the first tone, at 0, starts it.
    c.start_ms = c.When(" Playing file .");
    if (c.start_ms < 0 && !c.speaker.empty()) c.start_ms = c.speaker.front().ms;
  }
}

void PcSpeakerUnderQemuTest::ExpectChanges(const Case& c, const std::vector<SpeakerChange>& expected) {
  ASSERT_EQ(c.speaker.size(), expected.size()) << "changes of the speaker";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("change " + std::to_string(i) + " at " + std::to_string(expected[i].ms) + " ms");
    EXPECT_EQ(c.speaker[i].count, expected[i].count);
    const double at = c.speaker[i].ms - c.start_ms;
    EXPECT_NEAR(at, expected[i].ms, kTimeTolerance);
    worst_change_ms_ = std::max(worst_change_ms_, std::abs(at - expected[i].ms));
    if (i == 0) continue;
    const double length = c.speaker[i].ms - c.speaker[i - 1].ms,
                 expected_length = expected[i].ms - expected[i - 1].ms;
    EXPECT_NEAR(length, expected_length, kTimeTolerance) << "length";
    worst_length_ms_ = std::max(worst_length_ms_, std::abs(length - expected_length));
  }
  EXPECT_EQ(c.changes_after, 0) << "the speaker changed after songp ended";
}

TEST_F(PcSpeakerUnderQemuTest, WithoutTheDriverSaysWhatWasTried) {
  const Case& c = cases_["no-speaker"];
  EXPECT_EQ(c.status, 0);
  EXPECT_TRUE(c.speaker.empty());
  // The input devices that are there (the keyboard's) were each asked, and the sound card.
  EXPECT_NE(c.console.find("songp: no sound output found: PC speaker "
                           "/dev/input/by-path/platform-pcspkr-event-spkr will not open (No such file or "
                           "directory), and no device in /dev/input takes a tone (event0 takes no tone"),
            std::string::npos)
      << c.console;
  // The machine has no libasound: songp, which loads it only for the sound card, says why.
  EXPECT_NE(c.console.find("); ALSA device \"default\" will not open (libasound.so.2: cannot open shared "
                           "object file: No such file or directory)"),
            std::string::npos)
      << c.console;
}

TEST_F(PcSpeakerUnderQemuTest, EachToneHasTheDriversCountAtItsTime) {
  const auto expected = DriverChanges(kTones);
  for (const char* name : {"no-link", "link"}) {
    SCOPED_TRACE(name);
    const Case& c = cases_[name];
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.console.find("no sound output"), std::string::npos) << c.console;
    ASSERT_GE(c.start_ms, 0) << c.console;
    ExpectChanges(c, expected);
  }
  // A change's time is the clock reading before it; the next one is this close.
  EXPECT_LT(trace_.worst_uncertainty_ms, 5.0);
  std::printf(
      "changes within %.2f ms of their times, lengths within %.2f ms; clock readings %.3f ms apart at most\n",
      worst_change_ms_, worst_length_ms_, trace_.worst_uncertainty_ms);
}

TEST_F(PcSpeakerUnderQemuTest, SilentAfterEscCtrlCAndSigterm) {
  const double key_record_end = PlayedMs(kKeys, kActAfterRecords + 1);
  struct Way {
    const char* name;
    int status;
  };
  for (const Way way : {Way{"esc", 0}, Way{"ctrl-c", 255}, Way{"sigterm", 128 + SIGTERM}}) {
    SCOPED_TRACE(way.name);
    const Case& c = cases_[way.name];
    EXPECT_EQ(c.status, way.status);
    // The key or the signal came in the middle of the second record.
    const double acted = c.When("@" + std::string(way.name)) - c.start_ms;
    ASSERT_GE(c.When("@" + std::string(way.name)), 0) << c.console;
    EXPECT_GT(acted, PlayedMs(kKeys, kActAfterRecords) + 100);
    EXPECT_LT(acted, key_record_end - 100);
    // Esc and Ctrl-C let that record play to its end; SIGTERM silences at once.
    ExpectChanges(c, DriverChanges(kKeys, std::string(way.name) == "sigterm" ? acted : key_record_end));
    if (!c.speaker.empty())
      std::printf("%s: silent %.2f ms after it came\n", way.name, c.speaker.back().ms - c.start_ms - acted);
  }
}

TEST_F(PcSpeakerUnderQemuTest, EachToneSoundsAtItsPitch) {
  // QEMU records its speaker only while it sounds: each stretch of sound
  // follows the one before it in the recording.
  double recorded_ms = 0, worst = 0;
  int measured = 0;
  for (std::size_t i = 0; i + 1 < trace_.speaker.size(); ++i) {
    const SpeakerChange& change = trace_.speaker[i];
    if (change.count == 0) continue;
    const double length = trace_.speaker[i + 1].ms - change.ms;
    const double begin = recorded_ms + length / 4, end = recorded_ms + length * 3 / 4;
    recorded_ms += length;
    if (length < 100) continue;
    const double expected = static_cast<double>(kDriverTimerHz) / change.count;
    const double heard =
        testing::MeasuredFrequency(wav_, testing::QemuMachine::kWavRate,
                                   static_cast<std::size_t>(begin * testing::QemuMachine::kWavRate / 1000),
                                   static_cast<std::size_t>(end * testing::QemuMachine::kWavRate / 1000));
    EXPECT_NEAR(heard / expected, 1.0, kPitchTolerance)
        << "count " << change.count << " at " << change.ms << " ms";
    worst = std::max(worst, std::abs(heard / expected - 1));
    ++measured;
  }
  EXPECT_EQ(measured, 16);  // every tone of 100 ms or more
  EXPECT_NEAR(static_cast<double>(wav_.size()) * 1000 / testing::QemuMachine::kWavRate, recorded_ms, 50)
      << "the recording's length";
  std::printf("%d tones within %.3f %% of 1193182 / count\n", measured, worst * 100);
}

}  // namespace
}  // namespace songs

// Where QEMU cannot run at all, one line says so and CTest counts the test as skipped.
int main(int argc, char** argv) {
  constexpr int kSkipped = 77;
  if (const std::string missing = songs::testing::MachineToolMissing(); !missing.empty()) {
    std::printf("skipped: %s\n", missing.c_str());
    return kSkipped;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
