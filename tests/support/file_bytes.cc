/*
 * Reads and writes whole files in binary mode, so that bytes pass unchanged.
 */
#include "tests/support/file_bytes.h"

#include <fstream>
#include <sstream>

namespace songs::testing {

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream bytes;
  // An empty file sets failbit on the string stream only, and the result is still empty.
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace songs::testing
