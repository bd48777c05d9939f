// A console that keeps what is shown, for tests.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

namespace songs {

/// Keeps the text shown; the break key is never pressed.
class StringConsole : public Console {
 public:
  const std::string& text() const { return text_; }

 protected:
  void Show(std::string_view text) override { text_ += text; }
  void FlushInput() override {}
  bool BreakPending() override { return false; }

 private:
  std::string text_;
};

}  // namespace songs
