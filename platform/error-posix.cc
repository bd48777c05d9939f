#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/error.h"
#include "platform/path.h"

namespace songs {
namespace {

// True when the folder that would hold |path| exists.
bool FolderOfPathExists(std::string_view path) {
  const std::string folder = FolderOf(path);
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

ErrorNumber ErrorFromErrno(int err, FileOp op, std::string_view path) {
  switch (err) {
    case ENOENT:
      if (op == FileOp::kOpen || op == FileOp::kStat)
        return FolderOfPathExists(path) ? kFileNotFound : kPathNotFound;
      return op == FileOp::kCreate ? kPathNotFound : kGeneralFailure;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kNoFreeHandle;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case ESPIPE:  // a pipe or terminal where a positionable file is needed
      return kAccessDenied;
    case EROFS:
      return kWriteProtected;
    case ENXIO:
    case ENODEV:
      return kDriveNotReady;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return op == FileOp::kWrite ? kDiskFull : kGeneralFailure;
    case EINTR:  // only ever the break key's (RetryOnInterrupt)
      return kCutByBreak;
    case EIO:
      if (op == FileOp::kRead) return kReadFault;
      if (op == FileOp::kWrite) return kWriteFault;
      return kGeneralFailure;
    default:  // also 0: a call failed, whatever overwrote its errno
      return kGeneralFailure;
  }
}

}  // namespace songs
