// Temporary folders for tests.
#pragma once

#include <string>
#include <string_view>

namespace songs::testing {

/// A fresh empty folder under the test temporary folder, removed at its end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  /// |name| inside the folder.
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

}  // namespace songs::testing
