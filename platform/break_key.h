// The break key: Ctrl-C arrives as SIGINT, is noted, and is acted on by the
// console at the program's next console write (see Console::CheckBreak).
#pragma once

namespace songs {

/// The exit status of a program stopped by the break key.
inline constexpr int kBreakStatus = 255;

/// Installs the SIGINT handler, which only notes the key.
void InstallBreakHandler();

/// True once the break key has been pressed.
bool BreakPressed();

}  // namespace songs
