/*
 * Cuts a path at its last slash.
 */
#include "platform/path.h"

namespace songs {

std::string FolderOf(std::string_view path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  // For "/a" the slash is at 0 and is kept.
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

}  // namespace songs
