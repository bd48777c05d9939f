// A new pseudo-terminal, taken by a child process as a shell gives a terminal
// to a program it starts.
#pragma once

#include <string>

namespace songs::testing {

/// The master side of a new pseudo-terminal (open, closed on exec) and the
/// name of its slave side.
struct PseudoTerminal {
  int master;
  std::string slave_name;
};

/// Opens a new pseudo-terminal; throws std::runtime_error when there is none.
PseudoTerminal OpenPseudoTerminal();

/// In a child process: starts a session of its own whose controlling terminal
/// is the slave side |slave_name|, which becomes its standard input. Gives the
/// slave's descriptor, or -1 when it cannot be opened.
int EnterTerminal(const std::string& slave_name);

}  // namespace songs::testing
