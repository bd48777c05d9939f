/*
 * Shows text first and checks the break key after it, so the caller gets the stop status with the
 * output already out.
 */
#include "platform/console.h"

#include "platform/break_key.h"

namespace songs {

int Console::Write(std::string_view text) {
  Show(text);
  return CheckBreak();
}

int Console::WriteLine(std::string_view text) {
  std::string line(text);
  line += kLineEnd;
  // One Write for both parts keeps "^C" from landing before the line end.
  return Write(line);
}

int Console::CheckBreak() {
  if (!BreakPending()) return 0;
  FlushInput();
  if (!WriteWouldStop()) {
    Show("^C");
    Show(kLineEnd);
  }
  return kBreakStatus;
}

}  // namespace songs
