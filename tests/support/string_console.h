// A console that keeps what is shown, for tests.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

namespace songs {

/// Keeps the text shown; the break key is pressed when the test says so.
class StringConsole : public Console {
 public:
  const std::string& text() const { return text_; }
  /// Makes the break key count as pressed from now on.
  void PressBreak() { break_ = true; }

 protected:
  void Show(std::string_view text) override { text_ += text; }
  void FlushInput() override {}
  bool BreakPending() override { return break_; }

 private:
  std::string text_;
  bool break_ = false;
};

}  // namespace songs
