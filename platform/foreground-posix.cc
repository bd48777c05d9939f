/*
 * Compares process groups; a failed tcgetpgrp gives -1, which matches none.
 */
#include <unistd.h>

#include "platform/foreground.h"

namespace songs {

bool InForeground(int tty) { return tty >= 0 && ::tcgetpgrp(tty) == ::getpgrp(); }

}  // namespace songs
