/*
 * Moves 16-bit words to and from a file, low byte first, handing a failed call's error number
 * straight back. The reader stores no size or position: AtEnd and SizeInWords measure the file
 * anew through SizeInBytes. That moves the one position ReadWord and SeekWord also use, so it has
 * to be put back.
 */
#include "common/song_file.h"

namespace songs {

ErrorNumber SongFileWriter::Create(const std::string& name) { return file_.Create(name); }

ErrorNumber SongFileWriter::WriteWord(std::uint16_t word) {
  // 440 is 0x01B8 and goes out as B8, then 01.
  const unsigned char bytes[2] = {static_cast<unsigned char>(word & 0xFF),
                                  static_cast<unsigned char>(word >> 8)};
  std::size_t put = 0;
  if (ErrorNumber err = file_.Write(bytes, sizeof bytes, &put)) return err;
  // A short write that reports no error counts as a full disk.
  return put == sizeof bytes ? kOk : kDiskFull;
}

ErrorNumber SongFileReader::Open(const std::string& name) {
  return file_.Open(name, OpenMode::kReadPositioned);
}

ErrorNumber SongFileReader::SizeInBytes(std::int64_t* position, std::int64_t* size) {
  std::int64_t back = 0;
  if (ErrorNumber err = file_.Seek(0, Whence::kCurrent, position)) return err;
  if (ErrorNumber err = file_.Seek(0, Whence::kEnd, size)) return err;
  return file_.Seek(*position, Whence::kStart, &back);
}

ErrorNumber SongFileReader::AtEnd(bool* at_end) {
  std::int64_t position = 0;
  std::int64_t size = 0;
  const ErrorNumber err = SizeInBytes(&position, &size);
  *at_end = position >= size;
  return err;
}

ErrorNumber SongFileReader::ReadWord(std::uint16_t* word) {
  unsigned char bytes[2] = {0, 0};
  std::size_t got = 0;
  *word = 0;
  if (ErrorNumber err = file_.Read(bytes, sizeof bytes, &got)) return err;
  // With one byte left AtEnd still gives false; the read then ends here, |*word| staying 0.
  if (got != sizeof bytes) return kReadPastEnd;
  *word = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
  return kOk;
}

ErrorNumber SongFileReader::SizeInWords(std::uint32_t* words) {
  std::int64_t position = 0;
  std::int64_t size = 0;
  const ErrorNumber err = SizeInBytes(&position, &size);
  *words = static_cast<std::uint32_t>(size / 2);
  return err;
}

ErrorNumber SongFileReader::SeekWord(std::uint32_t index) {
  std::int64_t position = 0;
  // Wraps around: index 0x80000001 gives byte 2.
  const std::uint32_t offset = index * 2U;  // 32-bit, as the file format counts
  return file_.Seek(offset, Whence::kStart, &position);
}

}  // namespace songs
