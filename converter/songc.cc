// songc <in_file> <out_file>: compiles a song source into a song file.
#include "converter/converter.h"
#include "platform/controlling_terminal.h"
#include "platform/startup.h"

int main(int argc, char** argv) {
  songs::StartProgram();
  songs::ControllingTerminal terminal;
  songs::TerminalConsole console(terminal.handle());
  songs::RealFileSystem files;
  return songs::RunConverter(songs::ProgramArguments(argc, argv), console, files);
}
