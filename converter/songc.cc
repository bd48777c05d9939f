// songc <in_file> <out_file>: compiles a song source into a song file.
#include "converter/converter.h"
#include "platform/startup.h"

int main(int argc, char** argv) {
  songs::StartProgram();
  songs::TerminalConsole console;
  songs::RealFileSystem files;
  return songs::RunConverter(songs::ProgramArguments(argc, argv), console, files);
}
