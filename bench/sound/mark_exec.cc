// mark_exec: runs a program in its place, inside a machine under QEMU, and
// marks the moment in the machine's trace: it reads the clock, so that the
// trace holds a reading just before, writes the byte 1 to the mark port, and
// execs the program at once.
//
//   mark_exec <program> [args...]
#include <sys/io.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "tests/support/machine_trace.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mark_exec <program> [args...]\n");
    return 125;
  }
  if (::ioperm(songs::testing::kMarkPort, 1, 1) != 0) {
    std::fprintf(stderr, "mark_exec: the mark port: %s\n", std::strerror(errno));
    return 125;
  }
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  ::outb(1, songs::testing::kMarkPort);
  ::execv(argv[1], argv + 1);
  std::fprintf(stderr, "mark_exec: %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
