#include "platform/sound/speaker_pcspkr-linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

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

int OpenForWriting(const std::string& path, int flags = 0) {
  return RetryOnInterrupt([&] { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags); });
}

std::string WillNotOpen(const std::string& path, int error) {
  return path + " will not open (" + std::strerror(error) + ")";
}

// The N of each entry eventN in |dir|, in order; false, with errno, when |dir|
// cannot be read.
bool EventNumbers(const std::string& dir, std::vector<int>* numbers) {
  const std::unique_ptr<DIR, int (*)(DIR*)> entries(::opendir(dir.c_str()), &::closedir);
  if (!entries) return false;
  while (const dirent* entry = ::readdir(entries.get())) {
    if (std::strncmp(entry->d_name, "event", 5) != 0) continue;
    const char* digits = entry->d_name + 5;
    char* end = nullptr;
    const long number = std::strtol(digits, &end, 10);
    if (*digits >= '0' && *digits <= '9' && *end == '\0' && number <= INT_MAX)
      numbers->push_back(static_cast<int>(number));
  }
  std::sort(numbers->begin(), numbers->end());
  return true;
}

// True when the input device open at |fd| takes tones (EV_SND / SND_TONE).
bool SoundsTones(int fd) {
  unsigned char sounds[SND_MAX / CHAR_BIT + 1] = {};
  return ::ioctl(fd, EVIOCGBIT(EV_SND, sizeof sounds), sounds) >= 0 &&
         (sounds[SND_TONE / CHAR_BIT] & (1u << (SND_TONE % CHAR_BIT))) != 0;
}

}  // namespace

std::unique_ptr<PcSpeaker> PcSpeaker::Open(const std::string& path, std::string* why_not) {
  const int fd = OpenForWriting(path);
  if (fd < 0) {
    *why_not = "PC speaker " + WillNotOpen(path, errno);
    return nullptr;
  }
  return std::unique_ptr<PcSpeaker>(new PcSpeaker(fd));
}

PcSpeaker::PcSpeaker(int fd) : fd_(fd) {
  const input_event silence = ToneEvent(0);
  KeepSpeakerForCrash(fd_, &silence, sizeof silence);
}

std::unique_ptr<PcSpeaker> PcSpeaker::Find(const std::string& link, const std::string& input_dir,
                                           std::string* why_not) {
  const int link_fd = OpenForWriting(link);
  if (link_fd >= 0) return std::unique_ptr<PcSpeaker>(new PcSpeaker(link_fd));
  const int link_error = errno;
  *why_not = "PC speaker " + WillNotOpen(link, link_error);
  if (link_error != ENOENT) return nullptr;
  // No link, as on a system without udev: the device that takes tones.
  std::vector<int> numbers;
  if (!EventNumbers(input_dir, &numbers)) {
    *why_not += ", nor can " + input_dir + " be read (" + std::strerror(errno) + ")";
    return nullptr;
  }
  std::string tried;
  for (const int number : numbers) {
    const std::string name = "event" + std::to_string(number);
    // Not blocking: whatever sits there (a FIFO, say) is asked, never waited for.
    const int fd = OpenForWriting(input_dir + "/" + name, O_NONBLOCK);
    tried += tried.empty() ? "" : ", ";
    if (fd < 0) {
      tried += WillNotOpen(name, errno);
      continue;
    }
    if (SoundsTones(fd)) return std::unique_ptr<PcSpeaker>(new PcSpeaker(fd));
    ::close(fd);
    tried += name + " takes no tone";
  }
  *why_not += tried.empty() ? ", and " + input_dir + " has no event device"
                            : ", and no device in " + input_dir + " takes a tone (" + tried + ")";
  return nullptr;
}

PcSpeaker::~PcSpeaker() {
  Send(0);
  ForgetSpeakerForCrash();
  ::close(fd_);
}

void PcSpeaker::Sound(std::uint16_t frequency, SongTime) {
  tone_ = frequency;
  Send(frequency);
}

void PcSpeaker::ToneStop(SongTime) {
  tone_ = 0;
  Send(0);
}

void PcSpeaker::Mute() { Send(0); }

void PcSpeaker::Resume() {
  if (tone_ != 0) Send(tone_);
}

void PcSpeaker::Send(int frequency) const {
  const input_event event = ToneEvent(frequency);
  // One event is written whole or not at all; a signal may only interrupt it.
  RetryOnInterrupt([&] { return ::write(fd_, &event, sizeof event); });
}

std::unique_ptr<Speaker> OpenPcSpeaker(Clock&, const SoundLossReport&, std::string* why_not) {
  return PcSpeaker::Find(kPcSpeakerDevice, kInputDevices, why_not);
}

}  // namespace songs
