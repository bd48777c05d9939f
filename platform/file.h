// The files of the song tools: created, opened, read, written, positioned and
// closed through this interface, so that tests can stand in for the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/error.h"

namespace songs {

/// A handle of an open file, as the file system hands it out.
using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

enum class OpenMode {
  kReadStream,     ///< read only, any readable file that is not a folder
  kReadPositioned  ///< read only, and the file must allow positioning
};

enum class Whence { kStart, kCurrent, kEnd };

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  /// Creates |path|, or empties an existing file of that name, open for writing at 0.
  virtual ErrorNumber Create(const std::string& path, FileHandle* handle) = 0;
  /// Opens the existing file |path| for reading at 0; a folder is refused with 5.
  virtual ErrorNumber Open(const std::string& path, OpenMode mode, FileHandle* handle) = 0;
  /// One system read of at most |size| bytes; |*got| is 0 at the end of the file.
  virtual ErrorNumber Read(FileHandle handle, void* buffer, std::size_t size, std::size_t* got) = 0;
  /// One system write of |size| bytes; |*put| tells how many were stored.
  virtual ErrorNumber Write(FileHandle handle, const void* data, std::size_t size, std::size_t* put) = 0;
  /// Moves the position by |offset| from |whence|; |*position| is the new byte position.
  virtual ErrorNumber Seek(FileHandle handle, std::int64_t offset, Whence whence, std::int64_t* position) = 0;
  /// Releases the handle.
  virtual ErrorNumber Close(FileHandle handle) = 0;
  /// True when both paths name the same file, through links or not, or would
  /// once it is created: the same name in the same folder.
  virtual bool SameFile(const std::string& a, const std::string& b) = 0;
};

/// The system's own files.
class RealFileSystem : public FileSystem {
 public:
  ErrorNumber Create(const std::string& path, FileHandle* handle) override;
  ErrorNumber Open(const std::string& path, OpenMode mode, FileHandle* handle) override;
  ErrorNumber Read(FileHandle handle, void* buffer, std::size_t size, std::size_t* got) override;
  ErrorNumber Write(FileHandle handle, const void* data, std::size_t size, std::size_t* put) override;
  ErrorNumber Seek(FileHandle handle, std::int64_t offset, Whence whence, std::int64_t* position) override;
  ErrorNumber Close(FileHandle handle) override;
  bool SameFile(const std::string& a, const std::string& b) override;
};

/// A file of a FileSystem with its handle owned: closed when it goes, at the
/// latest. Each call is the file system's call on the handle held.
class OwnedFile {
 public:
  explicit OwnedFile(FileSystem& files) : files_(files) {}
  ~OwnedFile();
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;

  /// FileSystem::Create, keeping the handle.
  ErrorNumber Create(const std::string& path) { return files_.Create(path, &handle_); }
  /// FileSystem::Open, keeping the handle.
  ErrorNumber Open(const std::string& path, OpenMode mode) { return files_.Open(path, mode, &handle_); }
  ErrorNumber Read(void* buffer, std::size_t size, std::size_t* got) {
    return files_.Read(handle_, buffer, size, got);
  }
  ErrorNumber Write(const void* data, std::size_t size, std::size_t* put) {
    return files_.Write(handle_, data, size, put);
  }
  ErrorNumber Seek(std::int64_t offset, Whence whence, std::int64_t* position) {
    return files_.Seek(handle_, offset, whence, position);
  }
  /// Releases the handle, which is no longer held whatever the outcome.
  ErrorNumber Close();

 private:
  FileSystem& files_;
  FileHandle handle_ = kNoFile;
};

}  // namespace songs
