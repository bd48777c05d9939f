/*
 * Turns a failed check's numbers into one line of text and prints it.
 */
#include "common/runtime_error.h"

#include <cstdio>

#include "platform/output.h"

namespace songs {

std::string RuntimeErrorText(ErrorNumber error, CheckLocation where) {
  // A three-digit error makes 33 characters, plus the null.
  char text[48];
  std::snprintf(text, sizeof text, "Runtime error %03d at 0000:%04X.\r\n", error,
                static_cast<unsigned>(where));
  return text;
}

int ReportRuntimeError(ErrorNumber error, CheckLocation where) {
  WriteStandardOutput(RuntimeErrorText(error, where));
  return error;
}

}  // namespace songs
