/*
 * Keeps files as strings in a map and gives each opened handle its own position, so two handles on
 * one path share bytes but not their place. Create or Open hands out the handle that Read, Write
 * and Seek look up and Close removes. Tests steer faults through the public fields.
 */
#include "tests/support/file_memory.h"

#include <algorithm>
#include <cstring>

namespace songs {

ErrorNumber MemoryFileSystem::Create(const std::string& path, FileHandle* handle) {
  files[path].clear();
  *handle = next_handle_++;
  open_[*handle] = {path, 0};
  return kOk;
}

ErrorNumber MemoryFileSystem::Open(const std::string& path, OpenMode, FileHandle* handle) {
  *handle = kNoFile;
  if (!files.count(path)) return kFileNotFound;
  *handle = next_handle_++;
  open_[*handle] = {path, 0};
  return kOk;
}

ErrorNumber MemoryFileSystem::Read(FileHandle handle, void* buffer, std::size_t size, std::size_t* got) {
  calls.push_back({Call::kRead, size});
  OpenFile& file = open_.at(handle);
  const std::string& bytes = files.at(file.name);
  // A position past the end is pulled back to it: with 10 bytes and position 15, |at| is 10 and
  // *got is 0, which still counts as kOk.
  const auto at = static_cast<std::size_t>(
      std::min<std::int64_t>(file.position, static_cast<std::int64_t>(bytes.size())));
  *got = std::min(size, bytes.size() - at);
  std::memcpy(buffer, bytes.data() + at, *got);
  file.position += static_cast<std::int64_t>(*got);
  return kOk;
}

ErrorNumber MemoryFileSystem::Write(FileHandle handle, const void* data, std::size_t size, std::size_t* put) {
  calls.push_back({Call::kWrite, size});
  OpenFile& file = open_.at(handle);
  std::string& bytes = files.at(file.name);
  const auto at = static_cast<std::size_t>(file.position);
  *put = size;
  // With disk_size 10, writing 5 bytes at 8 stores 2 and still returns kOk; the caller sees the
  // full disk only in *put.
  if (disk_size) *put = at >= *disk_size ? 0 : std::min(size, *disk_size - at);
  if (bytes.size() < at + *put) bytes.resize(at + *put);
  bytes.replace(at, *put, static_cast<const char*>(data), *put);
  file.position += static_cast<std::int64_t>(*put);
  return kOk;
}

ErrorNumber MemoryFileSystem::Seek(FileHandle handle, std::int64_t offset, Whence whence,
                                   std::int64_t* position) {
  // Each call counts, including those that fail; an unset failing_seek equals no number.
  if (++seeks_ == failing_seek) return seek_error;
  OpenFile& file = open_.at(handle);
  const auto size = static_cast<std::int64_t>(files.at(file.name).size());
  const std::int64_t from = whence == Whence::kStart ? 0 : whence == Whence::kCurrent ? file.position : size;
  if (from + offset < 0) return kGeneralFailure;
  *position = file.position = from + offset;
  return kOk;
}

ErrorNumber MemoryFileSystem::Close(FileHandle handle) {
  if (!open_.erase(handle)) return kGeneralFailure;
  // The handle is gone even when close_error is returned.
  return close_error;
}

bool MemoryFileSystem::SameFile(const std::string& a, const std::string& b) { return a == b; }

}  // namespace songs
