/*
 * Builds a cpio archive by appending entries to one string. Files, folders, links and devices go
 * through AddEntry, which first writes the folders above the path, since the kernel does not
 * create them while unpacking. Archive can be called at any point, because it adds the trailer to
 * a copy.
 */
#include "tests/support/initramfs.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace songs::testing {
namespace {

// Rounds up to a multiple of four: 5 bytes become 8, while 8 stay 8.
void PadToFour(std::string& bytes) { bytes.resize((bytes.size() + 3) / 4 * 4, '\0'); }

// One entry: the header of thirteen 8-digit hexadecimal fields, the name and
// the data, each of the latter padded to four bytes.
void AppendEntry(std::string& out, unsigned inode, unsigned mode, const std::string& name,
                 std::string_view data, unsigned major, unsigned minor) {
  char header[6 + 13 * 8 + 1];
  std::snprintf(header, sizeof header, "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", inode,
                mode, 0u /* uid */, 0u /* gid */, 1u /* links */, 0u /* mtime */,
                static_cast<unsigned>(data.size()), 0u, 0u, major, minor,
                static_cast<unsigned>(name.size() + 1), 0u /* check */);
  out += header;
  out += name;
  out += '\0';
  // The padding counts from the start of the archive, which works because each entry ends on a
  // multiple of four. The header is 110 bytes, so a first entry named dev reaches 114 with its NUL
  // and is padded to 116.
  PadToFour(out);
  out += data;
  PadToFour(out);
}

}  // namespace

void Initramfs::AddParents(const std::string& path) {
  for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
    AddFolder(path.substr(0, slash));
}

void Initramfs::AddEntry(const std::string& path, unsigned mode, std::string_view data, unsigned major,
                         unsigned minor) {
  AddParents(path);
  AppendEntry(bytes_, next_inode_++, mode, path, data, major, minor);
}

void Initramfs::AddFolder(const std::string& path) {
  // The path is recorded before its entry is written, so a folder appears once however many files
  // share it. AddEntry and AddFolder call each other with ever shorter paths until no slash is
  // left.
  if (!folders_.insert(path).second) return;
  AddEntry(path, S_IFDIR | 0755, {});
}

void Initramfs::AddFile(const std::string& path, std::string_view bytes, unsigned mode) {
  AddEntry(path, S_IFREG | mode, bytes);
}

bool Initramfs::CopyFile(const std::string& path, const std::string& source, unsigned mode) {
  std::ifstream in(source, std::ios::binary);
  if (!in) return false;
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  AddFile(path, bytes, mode);
  return !in.bad();
}

void Initramfs::AddSymlink(const std::string& path, const std::string& target) {
  AddEntry(path, S_IFLNK | 0777, target);
}

void Initramfs::AddCharDevice(const std::string& path, unsigned major, unsigned minor) {
  AddEntry(path, S_IFCHR | 0600, {}, major, minor);
}

std::string Initramfs::Archive() const {
  std::string archive = bytes_;
  AppendEntry(archive, 0, 0, "TRAILER!!!", {}, 0, 0);
  return archive;
}

}  // namespace songs::testing
