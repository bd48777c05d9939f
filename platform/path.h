// Paths as the system reads them.
#pragma once

#include <string>
#include <string_view>

namespace songs {

/// The folder that holds |path|: "." when the path names no folder, "/" for
/// a name right under the root.
std::string FolderOf(std::string_view path);

}  // namespace songs
