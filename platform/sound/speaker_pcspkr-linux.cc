#include "platform/sound/speaker_pcspkr-linux.h"

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/crash_cleanup.h"
#include "platform/interrupt.h"

namespace songs {
namespace {

// The kernel's event for a tone of |frequency| Hz, 0 for silence.
input_event ToneEvent(int frequency) {
  input_event event{};
  event.type = EV_SND;
  event.code = SND_TONE;
  event.value = frequency;
  return event;
}

}  // namespace

std::unique_ptr<PcSpeaker> PcSpeaker::Open(const std::string& path, std::string* why_not) {
  const int fd = RetryOnInterrupt([&] { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC); });
  if (fd < 0) {
    *why_not = "PC speaker " + path + " will not open (" + std::strerror(errno) + ")";
    return nullptr;
  }
  const input_event silence = ToneEvent(0);
  KeepSpeakerForCrash(fd, &silence, sizeof silence);
  return std::unique_ptr<PcSpeaker>(new PcSpeaker(fd));
}

PcSpeaker::~PcSpeaker() {
  Send(0);
  ForgetSpeakerForCrash();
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

void PcSpeaker::Mute() { Send(0); }

void PcSpeaker::Resume() {
  if (const int tone = tone_.load(); tone != 0) Send(tone);
}

void PcSpeaker::Send(int frequency) const {
  const input_event event = ToneEvent(frequency);
  // One event is written whole or not at all; a signal may only interrupt it.
  RetryOnInterrupt([&] { return ::write(fd_, &event, sizeof event); });
}

std::unique_ptr<Speaker> OpenPcSpeaker(Clock&, std::string* why_not) {
  return PcSpeaker::Open(kPcSpeakerDevice, why_not);
}

}  // namespace songs
