/*
 * Cuts the file into input_event records and turns each into a tone or -1.
 */
#include "tests/support/pcspkr_tones.h"

#include <linux/input.h>

#include <cstring>

#include "tests/support/file_bytes.h"

namespace songs::testing {

std::vector<int> PcSpeakerTones(const std::string& path) {
  const std::string bytes = ReadFileBytes(path);
  std::vector<int> tones;
  // With events of 24 bytes, a file of 60 gives two entries here and a final -1 for the 12 left
  // over.
  for (std::size_t at = 0; at + sizeof(input_event) <= bytes.size(); at += sizeof(input_event)) {
    input_event event{};
    std::memcpy(&event, bytes.data() + at, sizeof event);
    tones.push_back(event.type == EV_SND && event.code == SND_TONE ? event.value : -1);
  }
  if (bytes.size() % sizeof(input_event) != 0) tones.push_back(-1);  // a torn event
  return tones;
}

}  // namespace songs::testing
