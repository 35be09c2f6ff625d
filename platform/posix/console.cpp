#include "platform/console.h"

#include <unistd.h>

namespace sdf {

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

}  // namespace sdf
