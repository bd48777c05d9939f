#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"
#include "platform/interrupt.h"

namespace songs {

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
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace songs
