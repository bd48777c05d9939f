// The only code that touches a song file. Every word goes to or comes from the
// system at once, in one call of exactly 2 bytes: nothing is held in memory,
// so after any stop the file holds exactly the words whose writes succeeded.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/file.h"

namespace songs {

class SongFileWriter {
 public:
  /// Writes a file of |files|; the file it creates is closed when it goes, at
  /// the latest.
  explicit SongFileWriter(FileSystem& files) : file_(files) {}

  /// Creates |name|, or empties an existing file of that name; the position is 0.
  ErrorNumber Create(const std::string& name);
  /// Writes |word| low byte first in one system write of 2 bytes; 101 when fewer are stored.
  ErrorNumber WriteWord(std::uint16_t word);
  /// Releases the file.
  ErrorNumber Close() { return file_.Close(); }

 private:
  OwnedFile file_;
};

class SongFileReader {
 public:
  /// Reads a file of |files|; the file it opens is closed when it goes, at the
  /// latest.
  explicit SongFileReader(FileSystem& files) : file_(files) {}

  /// Opens the existing file |name| for reading; the position is 0. A folder, or
  /// a file that cannot be positioned (a pipe), is refused.
  ErrorNumber Open(const std::string& name);
  /// Sets |*at_end| when the byte position is at or beyond the file's size in
  /// bytes. Moves the position three times and leaves it where it was; the
  /// error number of a move that fails.
  ErrorNumber AtEnd(bool* at_end);
  /// Reads the word at the position in one system read of 2 bytes; 100 when
  /// fewer than 2 bytes are left.
  ErrorNumber ReadWord(std::uint16_t* word);
  /// Sets |*words| to the file's size in bytes divided by 2, rounded down,
  /// moving as AtEnd does.
  ErrorNumber SizeInWords(std::uint32_t* words);
  /// Sets the position to byte 2 x |index|.
  ErrorNumber SeekWord(std::uint32_t index);
  /// Releases the file.
  ErrorNumber Close() { return file_.Close(); }

 private:
  // The file's position and size in bytes, found by moving to the end and back.
  ErrorNumber SizeInBytes(std::int64_t* position, std::int64_t* size);

  OwnedFile file_;
};

}  // namespace songs
