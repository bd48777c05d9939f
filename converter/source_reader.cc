#include "converter/source_reader.h"

namespace songs {
namespace {

constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kEndOfText = 26;
constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

}  // namespace

SongSourceReader::SongSourceReader(FileSystem& files) : file_(files), buffer_(kBufferSize) {}

ErrorNumber SongSourceReader::Open(const std::string& name) {
  return file_.Open(name, OpenMode::kReadStream);
}

ErrorNumber SongSourceReader::Fill() {
  if (Buffered()) return kOk;
  next_ = end_ = 0;
  return file_.Read(buffer_.data(), buffer_.size(), &end_);
}

ErrorNumber SongSourceReader::AtEnd(bool* at_end) {
  const ErrorNumber err = Fill();
  *at_end = !Buffered() || buffer_[next_] == kEndOfText;
  return err;
}

ErrorNumber SongSourceReader::ReadLine(std::string* line) {
  line->clear();
  // The line: up to a line end, a byte 26, the end of the file, or 255 bytes.
  while (true) {
    if (ErrorNumber err = Fill()) return err;
    if (!Buffered()) return kOk;
    const char c = buffer_[next_];
    if (c == kCarriageReturn || c == kLineFeed || c == kEndOfText) break;
    if (line->size() == kMaxLineLength) break;
    line->push_back(c);
    ++next_;
  }
  // Its line end, and whatever of an overlong line lies before it.
  while (true) {
    if (ErrorNumber err = Fill()) return err;
    if (!Buffered()) return kOk;
    const char c = buffer_[next_];
    if (c == kEndOfText) return kOk;
    ++next_;
    if (c == kLineFeed) return kOk;
    if (c == kCarriageReturn) break;
  }
  if (ErrorNumber err = Fill()) return err;
  if (Buffered() && buffer_[next_] == kLineFeed) ++next_;
  return kOk;
}

}  // namespace songs
