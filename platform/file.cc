#include "platform/file.h"

namespace songs {

OwnedFile::~OwnedFile() {
  if (handle_ != kNoFile) files_.Close(handle_);
}

ErrorNumber OwnedFile::Close() {
  const FileHandle handle = handle_;
  // Forgotten before the call, so that even after a failed close the destructor does not repeat
  // it.
  handle_ = kNoFile;
  return files_.Close(handle);
}

}  // namespace songs
