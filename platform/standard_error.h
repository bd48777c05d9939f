// Standard error: the program's own messages on it, and the descriptor kept
// quiet while libraries that write there on their own are at work.
#pragma once

#include <string_view>

namespace songs {

/// Keeps a private copy of the standard error the program started with, for its own
/// messages; StartProgram does this. Later calls change nothing.
void KeepStandardError();

/// The descriptor of the program's own standard error: the copy once kept, else 2.
int StandardErrorHandle();

/// Writes all of |text| to the program's own standard error; false when it refuses.
bool WriteStandardError(std::string_view text);

/// While one lives, descriptor 2 points at /dev/null, so that what libraries write
/// there on their own reaches no one; the program's messages still go out through
/// StandardErrorHandle(). Nests; the last one gone puts descriptor 2 back.
class QuietStandardError {
 public:
  QuietStandardError();
  ~QuietStandardError();
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;
};

}  // namespace songs
