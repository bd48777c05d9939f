// A test run as root runs the program as an unprivileged user too, so that
// file permissions apply to it.
#pragma once

#include <string>

#include "tests/support/temp_dir.h"

namespace songs::testing {

/// For a test run as root: makes the calling (child) process an unprivileged
/// user, so that file permissions apply to it. Does nothing for other users.
void DropRootPrivileges();

/// A copy of the program |path| in |dir|, which the unprivileged user can run
/// when the build folder is out of its reach (a clone in a folder of mode 0700).
std::string CopyOfProgram(const std::string& path, const TempDir& dir);

}  // namespace songs::testing
