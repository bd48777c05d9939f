// The run-time error report: a failed check is the program's last act.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace songs {

/// Every check that can end a program in the report, each with its own number,
/// so that the report tells the failing check apart from all others.
enum class CheckLocation : std::uint16_t {
  // songc
  kSourceIsSongFile = 0x0010,
  kCreateSongFile = 0x0011,
  kReadSource = 0x0012,
  kWriteFrequency = 0x0013,
  kWriteDuration = 0x0014,
  kCloseSongFile = 0x0015,
  kCloseSource = 0x0016,
  // songp
  kReadFrequency = 0x0020,
  kReadDuration = 0x0021,
  kSeekToEnd = 0x0022,
  kClosePlayedFile = 0x0023,
  kEndTest = 0x0024,
  kSizeForEsc = 0x0025,
};

/// The report's line: "Runtime error NNN at 0000:LLLL." and a CR LF.
std::string RuntimeErrorText(ErrorNumber error, CheckLocation where);

/// Writes the report to standard output, where the cursor stands, and gives
/// |error| as the exit status for the caller to stop with.
int ReportRuntimeError(ErrorNumber error, CheckLocation where);

}  // namespace songs
