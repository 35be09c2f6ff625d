// What the programs' main functions need of the console and the command line, the same on
// every system: the arguments as UTF-8, standard streams that pass bytes unchanged, and to know
// whether a stream is a terminal that understands escape sequences.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#if defined(__MINGW_PRINTF_FORMAT)
#define SDF_PRINTF_FORMAT(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#else
#define SDF_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif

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

// Every line the programs show goes through here. `utf8` reaches a file or pipe as the bytes
// given; a Windows console gets it as UTF-16 (WriteConsoleW), since the bytes would be read in
// the console's code page and every name outside ASCII would come out garbled. False when the
// text could not be written.
bool WriteText(std::FILE* stream, std::string_view utf8);

// printf's formatting, written with WriteText.
bool PrintText(std::FILE* stream, const char* format, ...) SDF_PRINTF_FORMAT(2, 3);

// `utf8` as UTF-16 for the Windows console; each byte that is not part of a well-formed UTF-8
// sequence becomes U+FFFD. Names reach this already through PrintableName, which shows such
// bytes as \xHH, so the replacement only guards text that skipped it.
std::u16string Utf16FromUtf8(std::string_view utf8);

}  // namespace sdf
