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
  explicit SongFileWriter(FileSystem& files) : files_(files) {}
  ~SongFileWriter();
  SongFileWriter(const SongFileWriter&) = delete;
  SongFileWriter& operator=(const SongFileWriter&) = delete;

  /// Creates |name|, or empties an existing file of that name; the position is 0.
  ErrorNumber Create(const std::string& name);
  /// Writes |word| low byte first in one system write of 2 bytes; 101 when fewer are stored.
  ErrorNumber WriteWord(std::uint16_t word);
  /// Releases the file.
  ErrorNumber Close();

 private:
  FileSystem& files_;
  FileHandle handle_ = kNoFile;
};

class SongFileReader {
 public:
  explicit SongFileReader(FileSystem& files) : files_(files) {}
  ~SongFileReader();
  SongFileReader(const SongFileReader&) = delete;
  SongFileReader& operator=(const SongFileReader&) = delete;

  /// Opens the existing file |name| for reading; the position is 0. A folder, or
  /// a file that cannot be positioned (a pipe), is refused.
  ErrorNumber Open(const std::string& name);
  /// True when the byte position is at or beyond the file's size in bytes.
  bool AtEnd();
  /// Reads the word at the position in one system read of 2 bytes; 100 when
  /// fewer than 2 bytes are left.
  ErrorNumber ReadWord(std::uint16_t* word);
  /// The file's size in bytes divided by 2, rounded down.
  std::uint32_t SizeInWords();
  /// Sets the position to byte 2 x |index|.
  ErrorNumber SeekWord(std::uint32_t index);
  /// Releases the file.
  ErrorNumber Close();

 private:
  // The file's size in bytes, found without moving the position.
  std::int64_t SizeInBytes(std::int64_t* position);

  FileSystem& files_;
  FileHandle handle_ = kNoFile;
};

}  // namespace songs
