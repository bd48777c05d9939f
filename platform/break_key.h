// The break key: Ctrl-C arrives as SIGINT and is noted. The console acts on it
// at the program's next console write (Console::CheckBreak); a system call it
// interrupts is not made again, and the program stops (interrupt.h).
#pragma once

namespace songs {

/// The exit status of a program stopped by the break key.
inline constexpr int kBreakStatus = 255;

/// Notes the break key from now on, unless the program was started with
/// SIGINT ignored (as a shell script's background job is): it stays ignored.
void InstallBreakHandler();

/// True once the break key has been pressed.
bool BreakPressed();

}  // namespace songs
