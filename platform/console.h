// The console: the programs' messages, shown straight on the user's terminal
// and never through standard output.
#pragma once

#include <string>
#include <string_view>

namespace songs {

/// A console line end: carriage return, line feed.
inline constexpr std::string_view kLineEnd = "\r\n";

class Console {
 public:
  virtual ~Console() = default;

  /// Shows |text| at once, then acts on a pending break key (CheckBreak).
  /// Gives 0, or 255 when the program must stop for the break key.
  int Write(std::string_view text);
  /// Write of |text| followed by a line end.
  int WriteLine(std::string_view text);
  /// With the break key pressed: drops typed-ahead input, shows "^C" and a line
  /// end and gives 255. Otherwise gives 0 and does nothing.
  int CheckBreak();
  /// True when a write would stop the program: a background job's write to a
  /// terminal set to stop them (stty tostop). The "^C" is then not shown.
  virtual bool WriteWouldStop() { return false; }

 protected:
  /// Puts |text| on the device, all of it.
  virtual void Show(std::string_view text) = 0;
  /// Drops keys typed but not yet read, when the program may.
  virtual void FlushInput() = 0;
  /// True when the break key has been pressed.
  virtual bool BreakPending() = 0;
};

/// The controlling terminal; without one, standard error.
/// A background job never empties the terminal's input: only the terminal's
/// foreground job may, and the terminal would stop any other for trying.
class TerminalConsole : public Console {
 public:
  /// Shows on the controlling terminal open at |tty| (ControllingTerminal's
  /// handle, which outlives the console; -1 for none).
  explicit TerminalConsole(int tty) : tty_(tty) {}
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  bool WriteWouldStop() override;

 protected:
  void Show(std::string_view text) override;
  void FlushInput() override;
  bool BreakPending() override;

 private:
  int tty_;
};

}  // namespace songs
