// An initramfs: the cpio archive ("newc" format) that the kernel unpacks into
// its first root file system. Written here rather than by cpio(1) so that it
// can hold a device node without root, and comes out the same on every run.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace songs::testing {

class Initramfs {
 public:
  /// A file at |path| (no leading slash) with |bytes|; its folders come first.
  void AddFile(const std::string& path, std::string_view bytes, unsigned mode = 0644);
  /// A copy of the host's file |source| at |path|; false when it cannot be read.
  bool CopyFile(const std::string& path, const std::string& source, unsigned mode = 0755);
  void AddFolder(const std::string& path);
  void AddSymlink(const std::string& path, const std::string& target);
  void AddCharDevice(const std::string& path, unsigned major, unsigned minor);
  /// The archive, closed by its trailer.
  std::string Archive() const;

 private:
  void AddEntry(const std::string& path, unsigned mode, std::string_view data, unsigned major = 0,
                unsigned minor = 0);
  void AddParents(const std::string& path);

  std::string bytes_;
  std::set<std::string> folders_;
  unsigned next_inode_ = 1;
};

}  // namespace songs::testing
