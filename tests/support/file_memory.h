// Files held in memory, for tests: every system call the song tools make is
// recorded, and faults can be set up.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"

namespace songs {

class MemoryFileSystem : public FileSystem {
 public:
  /// One call as the file system received it.
  struct Call {
    enum Kind { kRead, kWrite } kind;
    std::size_t size;
  };

  /// The files by name, with their bytes.
  std::map<std::string, std::string> files;
  /// The calls of Read and Write, in order.
  std::vector<Call> calls;
  /// When set, a write stores at most as many bytes as leave the file this long.
  std::optional<std::size_t> disk_size;
  /// When set, the move of this number (counted from 1) fails with |seek_error|.
  std::optional<int> failing_seek;
  ErrorNumber seek_error = kGeneralFailure;
  /// When not 0, every close fails with this number.
  ErrorNumber close_error = kOk;

  ErrorNumber Create(const std::string& path, FileHandle* handle) override;
  ErrorNumber Open(const std::string& path, OpenMode mode, FileHandle* handle) override;
  ErrorNumber Read(FileHandle handle, void* buffer, std::size_t size, std::size_t* got) override;
  ErrorNumber Write(FileHandle handle, const void* data, std::size_t size, std::size_t* put) override;
  ErrorNumber Seek(FileHandle handle, std::int64_t offset, Whence whence, std::int64_t* position) override;
  ErrorNumber Close(FileHandle handle) override;
  bool SameFile(const std::string& a, const std::string& b) override;

 private:
  struct OpenFile {
    std::string name;
    std::int64_t position = 0;
  };
  std::map<FileHandle, OpenFile> open_;
  FileHandle next_handle_ = 3;
  int seeks_ = 0;
};

}  // namespace songs
