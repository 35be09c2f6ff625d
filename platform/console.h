// What the programs' main functions need of the console and the command line, the same on
// every system: the arguments as UTF-8, standard streams that pass bytes unchanged, and to know
// whether a stream is a terminal that understands escape sequences.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace sdf {

// The command line as UTF-8 strings in the argc/argv shape that parsers take. On POSIX these
// are argv as given; on Windows the wide command line, since argv is in the ANSI code page and
// has lost every character outside it.
class ProgramArguments {
 public:
  ProgramArguments(int argc, char** argv);
  ProgramArguments(const ProgramArguments&) = delete;
  ProgramArguments& operator=(const ProgramArguments&) = delete;

  int argc() const { return static_cast<int>(arguments_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> arguments_;
  std::vector<char*> pointers_;
};

// Makes stdout and stderr write bytes as they are given: on Windows the C runtime otherwise
// turns "\n" into "\r\n", and the reports are to be the same bytes on both systems.
void UseBinaryStandardStreams();

bool IsTerminal(std::FILE* stream);

// Lets the terminal behind `stream` act on escape sequences such as "\033[K"; false when
// `stream` is no terminal or the terminal cannot.
bool EnableTerminalEscapes(std::FILE* stream);

// The width in columns of the terminal behind `stream`, asked anew on every call so that a
// resized window is seen; 0 when `stream` is no terminal or the width is not known.
int TerminalColumns(std::FILE* stream);

}  // namespace sdf
