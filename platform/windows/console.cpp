#include "platform/console.h"

// clang-format off: shellapi.h needs the types of windows.h.
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <fcntl.h>
#include <io.h>

#include <algorithm>

#include "platform/windows/wide_text.h"

namespace sdf {
namespace {

HANDLE ConsoleOf(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
}

// The console behind `stream`, or nullptr for a file, a pipe or the NUL device. For stdout and
// stderr asked once: whether they are a console does not change while the program runs.
HANDLE ConsoleBehind(std::FILE* stream) {
  const auto ask = [](std::FILE* asked) -> HANDLE {
    const HANDLE handle = ConsoleOf(asked);
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) ? handle : nullptr;
  };
  static const HANDLE out = ask(stdout);
  static const HANDLE err = ask(stderr);
  if (stream == stdout) return out;
  if (stream == stderr) return err;
  return ask(stream);
}

}  // namespace

ProgramArguments::ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    arguments_.assign(argv, argv + argc);
  } else {
    for (int i = 0; i < count; ++i) arguments_.push_back(windows::Utf8FromWide(wide[i]));
    ::LocalFree(wide);
  }
  for (std::string& argument : arguments_) pointers_.push_back(argument.data());
  pointers_.push_back(nullptr);
}

void UseBinaryStandardStreams() {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

// _isatty() is also true for the NUL device; only a console has a console mode.
bool IsTerminal(std::FILE* stream) {
  DWORD mode = 0;
  return ::GetConsoleMode(ConsoleOf(stream), &mode) != 0;
}

// Never: a console may accept ENABLE_VIRTUAL_TERMINAL_PROCESSING and still print the escape
// sequences as text (wine's does), and no call tells the two apart. What needs to redraw a line
// does it with carriage returns and spaces, which every console takes.
bool EnableTerminalEscapes(std::FILE*) {
  return false;
}

int TerminalColumns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(ConsoleOf(stream), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool WriteText(std::FILE* stream, std::string_view utf8) {
  const HANDLE console = ConsoleBehind(stream);
  if (console == nullptr) return std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
  std::fflush(stream);  // what the C runtime still holds comes first
  const std::u16string wide = Utf16FromUtf8(utf8);
  // In pieces, for consoles that refuse one large write; never between the two halves of a
  // surrogate pair.
  constexpr std::size_t kPiece = 8192;
  for (std::size_t at = 0; at < wide.size();) {
    std::size_t length = std::min(kPiece, wide.size() - at);
    if (at + length < wide.size() && wide[at + length] >= 0xDC00 && wide[at + length] <= 0xDFFF) {
      --length;
    }
    DWORD written = 0;
    if (!::WriteConsoleW(console, wide.data() + at, DWORD(length), &written, nullptr) ||
        written == 0) {
      return false;
    }
    at += written;
  }
  return true;
}

}  // namespace sdf
