#include "common/song_file.h"

namespace songs {

SongFileWriter::~SongFileWriter() {
  if (handle_ != kNoFile) files_.Close(handle_);
}

ErrorNumber SongFileWriter::Create(const std::string& name) { return files_.Create(name, &handle_); }

ErrorNumber SongFileWriter::WriteWord(std::uint16_t word) {
  const unsigned char bytes[2] = {static_cast<unsigned char>(word & 0xFF),
                                  static_cast<unsigned char>(word >> 8)};
  std::size_t put = 0;
  if (ErrorNumber err = files_.Write(handle_, bytes, sizeof bytes, &put)) return err;
  return put == sizeof bytes ? kOk : kDiskFull;
}

ErrorNumber SongFileWriter::Close() {
  const FileHandle handle = handle_;
  handle_ = kNoFile;
  return files_.Close(handle);
}

SongFileReader::~SongFileReader() {
  if (handle_ != kNoFile) files_.Close(handle_);
}

ErrorNumber SongFileReader::Open(const std::string& name) {
  return files_.Open(name, OpenMode::kReadPositioned, &handle_);
}

ErrorNumber SongFileReader::SizeInBytes(std::int64_t* position, std::int64_t* size) {
  std::int64_t back = 0;
  if (ErrorNumber err = files_.Seek(handle_, 0, Whence::kCurrent, position)) return err;
  if (ErrorNumber err = files_.Seek(handle_, 0, Whence::kEnd, size)) return err;
  return files_.Seek(handle_, *position, Whence::kStart, &back);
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
  if (ErrorNumber err = files_.Read(handle_, bytes, sizeof bytes, &got)) return err;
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
  const std::uint32_t offset = index * 2U;  // 32-bit, as the file format counts
  return files_.Seek(handle_, offset, Whence::kStart, &position);
}

ErrorNumber SongFileReader::Close() {
  const FileHandle handle = handle_;
  handle_ = kNoFile;
  return files_.Close(handle);
}

}  // namespace songs
