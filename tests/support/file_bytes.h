// A file's bytes, read or written whole, for tests.
#pragma once

#include <string>
#include <string_view>

namespace songs::testing {

/// The file's bytes, or "<missing>" when it cannot be read.
std::string ReadFileBytes(const std::string& path);
/// Writes |bytes| to a new file |path|.
void WriteFileBytes(const std::string& path, std::string_view bytes);

}  // namespace songs::testing
