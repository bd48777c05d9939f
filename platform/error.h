// Error numbers: the outcome of every file operation of the song tools.
#pragma once

#include <string_view>

namespace songs {

/// 0 for success, otherwise one of the numbers below; also the exit status of
/// a run that stops through the run-time error report.
using ErrorNumber = int;

inline constexpr ErrorNumber kOk = 0;
inline constexpr ErrorNumber kFileNotFound = 2;
inline constexpr ErrorNumber kPathNotFound = 3;
inline constexpr ErrorNumber kNoFreeHandle = 4;
inline constexpr ErrorNumber kAccessDenied = 5;
inline constexpr ErrorNumber kReadPastEnd = 100;
inline constexpr ErrorNumber kDiskFull = 101;
inline constexpr ErrorNumber kWriteProtected = 150;
inline constexpr ErrorNumber kDriveNotReady = 152;
inline constexpr ErrorNumber kWriteFault = 160;
inline constexpr ErrorNumber kReadFault = 161;
inline constexpr ErrorNumber kGeneralFailure = 162;
/// Not a fault of the file: the break key interrupted the call. The program
/// stops at once for the break key (status 255), with no report.
inline constexpr ErrorNumber kCutByBreak = 255;

/// What a failed system call was doing; the same errno can mean different
/// error numbers for different operations.
enum class FileOp { kOpen, kCreate, kRead, kWrite, kSeek, kClose, kStat };

/// Translates the errno |err| of a failed |op| on |path| into an error number,
/// never 0: an errno of 0 gives 162. This is the only place where errno values
/// are given a meaning.
ErrorNumber ErrorFromErrno(int err, FileOp op, std::string_view path = {});

}  // namespace songs
