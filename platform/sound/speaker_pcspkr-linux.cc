#include "platform/sound/speaker_pcspkr-linux.h"

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace songs {

std::unique_ptr<PcSpeaker> PcSpeaker::Open(const std::string& path, std::string* why_not) {
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *why_not = "PC speaker " + path + " will not open (" + std::strerror(errno) + ")";
    return nullptr;
  }
  return std::unique_ptr<PcSpeaker>(new PcSpeaker(fd));
}

PcSpeaker::~PcSpeaker() {
  Send(0);
  ::close(fd_);
}

void PcSpeaker::ToneStart(std::uint16_t frequency, SongTime) {
  if (frequency < kLowestTone) return;
  tone_.store(frequency);
  Send(frequency);
}

void PcSpeaker::ToneStop(SongTime) {
  tone_.store(0);
  Send(0);
}

void PcSpeaker::Mute() noexcept { Send(0); }

void PcSpeaker::Resume() {
  if (const int tone = tone_.load(); tone != 0) Send(tone);
}

void PcSpeaker::Send(int frequency) const noexcept {
  input_event event{};
  event.type = EV_SND;
  event.code = SND_TONE;
  event.value = frequency;
  // One event is written whole or not at all; a signal may only interrupt it.
  while (::write(fd_, &event, sizeof event) < 0 && errno == EINTR) {
  }
}

std::unique_ptr<Speaker> OpenPcSpeaker(Clock&, std::string* why_not) {
  return PcSpeaker::Open(kPcSpeakerDevice, why_not);
}

}  // namespace songs
