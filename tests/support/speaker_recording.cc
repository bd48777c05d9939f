/*
 * Each speaker call becomes one text line, written straight to a file descriptor, and the parser
 * turns such text back into events. The calls all pass through Note, which formats on the stack,
 * with no stdio buffer that a killed process would lose. Both directions use the same table of
 * letters.
 */
#include "tests/support/speaker_recording.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

namespace songs {
namespace {

// Indexed by SpeakerEvent::Kind, so the letters must keep the order of the enum; the parser's 5 is
// their count.
constexpr char kKindNames[] = {'S', 'T', 'D', 'M', 'R'};

// Appends |value| in decimal to |out|.
char* AppendNumber(char* out, std::int64_t value) {
  if (value < 0) {
    *out++ = '-';
    value = -value;
  }
  // Digits are stored lowest first and copied out backwards: 440 is held as 0, 4, 4. The do loop
  // gives zero its one digit.
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

}  // namespace

void RecordingSpeaker::ToneStart(std::uint16_t frequency, SongTime at) {
  Note(SpeakerEvent::kStart, frequency, at);
}
void RecordingSpeaker::ToneStop(SongTime at) { Note(SpeakerEvent::kStop, 0, at); }
void RecordingSpeaker::Drain() { Note(SpeakerEvent::kDrain, 0, SongTime(0)); }
void RecordingSpeaker::Mute() { Note(SpeakerEvent::kMute, 0, SongTime(0)); }
void RecordingSpeaker::Resume() { Note(SpeakerEvent::kResume, 0, SongTime(0)); }

// A line is "<kind> <frequency> <at> <called>", the times in nanoseconds.
void RecordingSpeaker::Note(SpeakerEvent::Kind kind, std::uint16_t frequency, SongTime at) noexcept {
  // The caller finds errno as it left it, whatever the clock or the write sets.
  const int saved_errno = errno;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // The longest line takes 50 characters: a letter, 5 digits, two times of up to 20, three spaces
  // and the newline.
  char line[80];
  char* end = line;
  *end++ = kKindNames[kind];
  *end++ = ' ';
  end = AppendNumber(end, frequency);
  *end++ = ' ';
  end = AppendNumber(end, at.count());
  *end++ = ' ';
  end = AppendNumber(end, std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec);
  *end++ = '\n';
  while (::write(fd_, line, static_cast<std::size_t>(end - line)) < 0 && errno == EINTR) {
  }
  errno = saved_errno;
}

std::vector<SpeakerEvent> ParseSpeakerRecording(std::string_view text) {
  std::vector<SpeakerEvent> events;
  while (true) {
    const auto end = text.find('\n');
    // Text with no newline after it was cut off in the writing and is not parsed.
    if (end == std::string_view::npos) break;
    const std::string line(text.substr(0, end));
    text.remove_prefix(end + 1);
    char kind = 0;
    unsigned frequency = 0;
    long long at = 0, called = 0;
    // A malformed line or an unknown letter ends the parsing; the events before it are kept.
    if (std::sscanf(line.c_str(), "%c %u %lld %lld", &kind, &frequency, &at, &called) != 4) break;
    int k = 0;
    while (k < 5 && kKindNames[k] != kind) ++k;
    if (k == 5) break;
    events.push_back({static_cast<SpeakerEvent::Kind>(k), static_cast<std::uint16_t>(frequency), SongTime(at),
                      SongTime(called)});
  }
  return events;
}

}  // namespace songs
