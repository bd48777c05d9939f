// Reads a song source line by line. The source is only read, so it goes
// through a buffer; the line rules hold byte for byte.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"

namespace songs {

/// The longest line kept; the rest of a longer line is dropped.
inline constexpr std::size_t kMaxLineLength = 255;

class SongSourceReader {
 public:
  /// Reads a file of |files|; the file it opens is closed when it goes, at
  /// the latest.
  explicit SongSourceReader(FileSystem& files);

  /// Opens the existing file |name| for reading only.
  ErrorNumber Open(const std::string& name);

  /// True when no byte is left or the next byte is 26 (Ctrl-Z). Takes nothing.
  ErrorNumber AtEnd(bool* at_end);
  /// Reads the next line into |line| and moves past its line end. A line ends at
  /// CR, LF or CR LF, at a byte 26 or at the end of the file; it keeps at most
  /// its first 255 bytes.
  ErrorNumber ReadLine(std::string* line);
  /// Releases the file.
  ErrorNumber Close() { return file_.Close(); }

 private:
  // Makes sure a byte is buffered, unless the file is at its end.
  ErrorNumber Fill();
  bool Buffered() const { return next_ < end_; }

  OwnedFile file_;
  std::vector<char> buffer_;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
};

}  // namespace songs
