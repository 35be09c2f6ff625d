/*
 * Wraps a few POSIX calls for the program's arguments, terminal queries and raw text output.
 */
#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace sdf {

// The pointers lead into the strings of arguments_, so those strings must stay unchanged; the
// final null ends the list as in argv.
ProgramArguments::ProgramArguments(int argc, char** argv) : arguments_(argv, argv + argc) {
  for (std::string& argument : arguments_) pointers_.push_back(argument.data());
  pointers_.push_back(nullptr);
}

void UseBinaryStandardStreams() {}

bool IsTerminal(std::FILE* stream) {
  return ::isatty(::fileno(stream)) == 1;
}

bool EnableTerminalEscapes(std::FILE* stream) {
  return IsTerminal(stream);
}

int TerminalColumns(std::FILE* stream) {
  winsize size{};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool WriteText(std::FILE* stream, std::string_view utf8) {
  return std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
}

}  // namespace sdf
