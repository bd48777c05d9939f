/*
 * Lets a test started as root run a program without root's rights, from a copy that any user can
 * read and run.
 */
#include "tests/support/unprivileged_user.h"

#include <grp.h>
#include <unistd.h>

#include <filesystem>

namespace songs::testing {

void DropRootPrivileges() {
  if (::geteuid() != 0) return;
  constexpr uid_t kNobody = 65534;
  // The user changes last, since without root the process could no longer change its groups; a
  // failure ends the child rather than let it run on as root.
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(124);
}

std::string CopyOfProgram(const std::string& path, const TempDir& dir) {
  namespace fs = std::filesystem;
  const std::string copy = dir / fs::path(path).filename().string();
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return copy;
}

}  // namespace songs::testing
