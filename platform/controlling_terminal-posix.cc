/*
 * Holds the terminal open for the object's lifetime; a failed open leaves -1, which the destructor
 * skips.
 */
#include <fcntl.h>
#include <unistd.h>

#include "platform/controlling_terminal.h"
#include "platform/interrupt.h"

namespace songs {

ControllingTerminal::ControllingTerminal()
    : tty_(RetryOnInterrupt([] { return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); })) {}

ControllingTerminal::~ControllingTerminal() {
  if (tty_ >= 0) ::close(tty_);
}

}  // namespace songs
