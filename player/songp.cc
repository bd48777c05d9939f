// songp <in_file>: plays a song file on the speaker.
#include "platform/startup.h"
#include "player/player.h"

int main(int argc, char** argv) {
  songs::StartProgram();
  songs::TerminalConsole console;
  songs::RealFileSystem files;
  songs::TerminalKeyboard keyboard;
  songs::SystemClock clock;
  songs::PlayerDevices devices{console, files, keyboard, clock,
                               [&] { return songs::OpenSoundOutput(clock); }};
  return songs::RunPlayer(songs::ProgramArguments(argc, argv), devices);
}
