// The error numbers as songc(1) gives them: what each Linux error becomes,
// and the check locations of the run-time error report, by their values.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/runtime_error.h"
#include "platform/error.h"

namespace songs {
namespace {

// Two tables pin numbers that scripts and the manual rely on. The first feeds an errno, the file
// operation that met it and a path to ErrorFromErrno, since the same errno can give different
// numbers: EIO is 161 on a read, 160 on a write and 162 on a seek, close or open. The second puts
// each check location through RuntimeErrorText and compares the whole report line.
TEST(ErrorNumbersTest, EachLinuxErrorBecomesTheDocumentedNumber) {
  struct Case {
    // More than a label for failures: a name ending in "is not" makes the loop below pick the path
    // whose folder does not exist.
    const char* name;
    // 0 and 4095 stand for an errno that was never set and one outside the known set; both must
    // come out as 162.
    int err;
    FileOp op;
    ErrorNumber number;
  } cases[] = {
      {"EROFS", EROFS, FileOp::kCreate, 150},
      {"EROFS on a write", EROFS, FileOp::kWrite, 150},
      {"ENXIO", ENXIO, FileOp::kOpen, 152},
      {"ENODEV", ENODEV, FileOp::kOpen, 152},
      {"ENOSPC on a write", ENOSPC, FileOp::kWrite, 101},
      {"EDQUOT on a write", EDQUOT, FileOp::kWrite, 101},
      {"EFBIG on a write", EFBIG, FileOp::kWrite, 101},
      {"ENOSPC on a close", ENOSPC, FileOp::kClose, 162},
      {"ETXTBSY", ETXTBSY, FileOp::kCreate, 5},
      {"EIO on a read", EIO, FileOp::kRead, 161},
      {"EIO on a write", EIO, FileOp::kWrite, 160},
      {"EIO on a seek", EIO, FileOp::kSeek, 162},
      {"EIO on a close", EIO, FileOp::kClose, 162},
      {"EIO on an open", EIO, FileOp::kOpen, 162},
      {"EPIPE", EPIPE, FileOp::kWrite, 162},
      {"EINVAL, a position that cannot be had", EINVAL, FileOp::kSeek, 162},
      {"no errno at all", 0, FileOp::kRead, 162},
      {"no errno on a write", 0, FileOp::kWrite, 162},
      {"an errno no one knows", 4095, FileOp::kOpen, 162},
      {"EMFILE", EMFILE, FileOp::kCreate, 4},
      {"ENFILE", ENFILE, FileOp::kOpen, 4},
      {"EACCES", EACCES, FileOp::kOpen, 5},
      {"EPERM", EPERM, FileOp::kCreate, 5},
      {"EISDIR", EISDIR, FileOp::kOpen, 5},
      {"ESPIPE", ESPIPE, FileOp::kOpen, 5},
      {"ENOTDIR", ENOTDIR, FileOp::kOpen, 3},
      {"ENAMETOOLONG", ENAMETOOLONG, FileOp::kCreate, 3},
      {"ELOOP", ELOOP, FileOp::kOpen, 3},
      {"ENOENT on a create", ENOENT, FileOp::kCreate, 3},
      {"ENOENT in a folder that is there", ENOENT, FileOp::kOpen, 2},
      {"ENOENT in a folder that is not", ENOENT, FileOp::kOpen, 3},
  };
  for (const auto& c : cases) {
    // For ENOENT on an open, the errno alone cannot decide. With the folder /tmp there, the file
    // is missing (2); under /no/such/folder, the path is (3).
    const std::string path = std::string(c.name).ends_with("is not") ? "/no/such/folder/f" : "/tmp/f";
    EXPECT_EQ(ErrorFromErrno(c.err, c.op, path), c.number) << c.name;
  }
}

TEST(ErrorNumbersTest, EachCheckHasItsOwnDocumentedLocation) {
  struct Case {
    CheckLocation where;
    const char* shown;
  } cases[] = {
      {CheckLocation::kSourceIsSongFile, "0000:0010"}, {CheckLocation::kCreateSongFile, "0000:0011"},
      {CheckLocation::kReadSource, "0000:0012"},       {CheckLocation::kWriteFrequency, "0000:0013"},
      {CheckLocation::kWriteDuration, "0000:0014"},    {CheckLocation::kCloseSongFile, "0000:0015"},
      {CheckLocation::kCloseSource, "0000:0016"},      {CheckLocation::kReadFrequency, "0000:0020"},
      {CheckLocation::kReadDuration, "0000:0021"},     {CheckLocation::kSeekToEnd, "0000:0022"},
      {CheckLocation::kClosePlayedFile, "0000:0023"},  {CheckLocation::kEndTest, "0000:0024"},
      {CheckLocation::kSizeForEsc, "0000:0025"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RuntimeErrorText(7, c.where), std::string("Runtime error 007 at ") + c.shown + ".\r\n");
  // A number that already has three digits stays as it is, while the 7 above is padded to 007.
  EXPECT_EQ(RuntimeErrorText(162, CheckLocation::kReadSource), "Runtime error 162 at 0000:0012.\r\n");
}

}  // namespace
}  // namespace songs
