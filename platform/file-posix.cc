#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file.h"
#include "platform/interrupt.h"
#include "platform/path.h"

namespace songs {
namespace {

// Where a path leads: the file itself when it exists (|name| empty), or else
// the folder that would hold it (its device and inode) and the name it would
// have there.
struct Place {
  dev_t device;
  ino_t inode;
  std::string name;
  bool operator==(const Place&) const = default;
};

// Where |path| leads, following symbolic links, also those that lead to no
// file yet, as creating it would. False when no file can be there (a folder
// on the way is missing, a loop of links).
bool PlaceOf(std::string path, Place* place) {
  constexpr int kMostLinks = 40;  // as the kernel follows
  struct stat st {};
  if (RetryOnInterrupt([&] { return ::stat(path.c_str(), &st); }) == 0) {
    *place = {st.st_dev, st.st_ino, {}};
    return true;
  }
  for (int links = 0; links <= kMostLinks; ++links) {
    if (RetryOnInterrupt([&] { return ::lstat(path.c_str(), &st); }) != 0) {
      if (errno != ENOENT) return false;
      const std::string folder = FolderOf(path);
      const std::string name = path.substr(path.find_last_of('/') + 1);  // npos + 1 is 0
      if (RetryOnInterrupt([&] { return ::stat(folder.c_str(), &st); }) != 0) return false;
      *place = {st.st_dev, st.st_ino, name};
      return true;
    }
    if (!S_ISLNK(st.st_mode)) return false;
    char target[PATH_MAX];
    const ssize_t n = RetryOnInterrupt([&] { return ::readlink(path.c_str(), target, sizeof target); });
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) return false;
    const std::string link(target, static_cast<std::size_t>(n));
    path = link[0] == '/' ? link : FolderOf(path) + "/" + link;
  }
  return false;
}

}  // namespace

ErrorNumber RealFileSystem::Create(const std::string& path, FileHandle* handle) {
  *handle = kNoFile;
  const int fd =
      RetryOnInterrupt([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); });
  if (fd < 0) return ErrorFromErrno(errno, FileOp::kCreate, path);
  *handle = fd;
  return kOk;
}

ErrorNumber RealFileSystem::Open(const std::string& path, OpenMode mode, FileHandle* handle) {
  *handle = kNoFile;
  // A song file must be positionable: a named pipe never is, so it is opened
  // without waiting for a writer, to be refused below instead of hanging.
  const int flags = O_RDONLY | O_CLOEXEC | (mode == OpenMode::kReadPositioned ? O_NONBLOCK : 0);
  const int fd = RetryOnInterrupt([&] { return ::open(path.c_str(), flags); });
  if (fd < 0) return ErrorFromErrno(errno, FileOp::kOpen, path);
  // open() hands out folders too; only read() would fail on them.
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0)
    err = errno;
  else if (S_ISDIR(st.st_mode))
    err = EISDIR;
  else if (mode == OpenMode::kReadPositioned && ::lseek(fd, 0, SEEK_CUR) < 0)
    err = errno;
  else if (mode == OpenMode::kReadPositioned && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    err = errno;
  if (err != 0) {
    ::close(fd);
    return ErrorFromErrno(err, FileOp::kOpen, path);
  }
  *handle = fd;
  return kOk;
}

ErrorNumber RealFileSystem::Read(FileHandle handle, void* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  const ssize_t n = RetryOnInterrupt([&] { return ::read(handle, buffer, size); });
  if (n < 0) return ErrorFromErrno(errno, FileOp::kRead);
  *got = static_cast<std::size_t>(n);
  return kOk;
}

ErrorNumber RealFileSystem::Write(FileHandle handle, const void* data, std::size_t size, std::size_t* put) {
  *put = 0;
  const ssize_t n = RetryOnInterrupt([&] { return ::write(handle, data, size); });
  if (n < 0) return ErrorFromErrno(errno, FileOp::kWrite);
  *put = static_cast<std::size_t>(n);
  return kOk;
}

ErrorNumber RealFileSystem::Seek(FileHandle handle, std::int64_t offset, Whence whence,
                                 std::int64_t* position) {
  const int how = whence == Whence::kStart ? SEEK_SET : whence == Whence::kCurrent ? SEEK_CUR : SEEK_END;
  const off_t at = ::lseek(handle, static_cast<off_t>(offset), how);
  if (at < 0) return ErrorFromErrno(errno, FileOp::kSeek);
  *position = at;
  return kOk;
}

ErrorNumber RealFileSystem::Close(FileHandle handle) {
  // A close interrupted by a signal has released the handle all the same on
  // Linux; closing again could release a handle opened meanwhile.
  if (::close(handle) != 0 && errno != EINTR) return ErrorFromErrno(errno, FileOp::kClose);
  return kOk;
}

bool RealFileSystem::SameFile(const std::string& a, const std::string& b) {
  Place pa, pb;
  return PlaceOf(a, &pa) && PlaceOf(b, &pb) && pa == pb;
}

}  // namespace songs
