// The Windows form of run_program.h: CreateProcessW with the arguments quoted as the C runtime
// splits them, standard streams through temporary files, TerminateProcess for a kill.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sdf::test_support {

struct ProgramResult {
  int status = -1;  // exit status; 128 + 9 when killed, as for SIGKILL on POSIX
  std::string out;
  std::string err;
};

namespace detail {

inline std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(std::size_t(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), length);
  return wide;
}

// One argument as CommandLineToArgvW and the C runtime read it back.
inline void AppendQuoted(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// An inheritable temporary file that the system deletes when its last handle closes.
inline HANDLE TemporaryFile() {
  wchar_t directory[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  ::GetTempPathW(MAX_PATH + 1, directory);
  ::GetTempFileNameW(directory, L"sdf", 0, name);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE file = ::CreateFileW(
      name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot make a temporary file");
  return file;
}

inline std::string ReadAll(HANDLE file) {
  ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    text.append(buffer, got);
  return text;
}

}  // namespace detail

// What BackgroundProgram sets for the program it starts.
struct BackgroundLimits {
  // No such limit exists for a Windows process; the tests that need one are POSIX-only.
  std::optional<std::uint64_t> maxFileSize = std::nullopt;
  // Above 0: the idle priority class, so that a test that watches the program and stops it
  // part-way gets the processor first on a busy machine.
  int niceness = 0;
};

// A program started in the background, its output going to temporary files, for tests that
// watch it or stop it part-way. Killed when the object goes.
class BackgroundProgram {
 public:
  using Limits = BackgroundLimits;

  BackgroundProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& workingDir, const Limits& limits = {},
                    const std::string& input = {}) {
    if (limits.maxFileSize) throw std::logic_error("file size limits exist only on POSIX");
    in_ = detail::TemporaryFile();
    out_ = detail::TemporaryFile();
    err_ = detail::TemporaryFile();
    DWORD written = 0;
    if (!input.empty()) ::WriteFile(in_, input.data(), DWORD(input.size()), &written, nullptr);
    ::SetFilePointer(in_, 0, nullptr, FILE_BEGIN);
    std::wstring line;
    detail::AppendQuoted(line, program.wstring());
    for (const std::string& arg : args) detail::AppendQuoted(line, detail::Wide(arg));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_;
    startup.hStdOutput = out_;
    startup.hStdError = err_;
    PROCESS_INFORMATION process{};
    const std::wstring directory = std::filesystem::absolute(workingDir).wstring();
    if (!::CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, TRUE,
                          limits.niceness > 0 ? IDLE_PRIORITY_CLASS : 0, nullptr,
                          directory.c_str(), &startup, &process)) {
      throw std::runtime_error("cannot start " + program.string());
    }
    ::CloseHandle(process.hThread);
    process_ = process.hProcess;
    pid_ = process.dwProcessId;
  }
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;
  ~BackgroundProgram() {
    if (process_ && !waited_) {
      Kill();
      Wait();
    }
    if (process_) ::CloseHandle(process_);
    for (HANDLE file : {in_, out_, err_}) {
      if (file) ::CloseHandle(file);
    }
  }

  unsigned long pid() const { return pid_; }

  bool HasEnded() const { return ::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }

  void Kill() const { ::TerminateProcess(process_, 128 + 9); }

  ProgramResult Wait() {
    ProgramResult result;
    ::WaitForSingleObject(process_, INFINITE);
    waited_ = true;
    DWORD status = 0;
    ::GetExitCodeProcess(process_, &status);
    result.status = static_cast<int>(status);
    result.out = detail::ReadAll(out_);
    result.err = detail::ReadAll(err_);
    return result;
  }

 private:
  HANDLE process_ = nullptr;
  HANDLE in_ = nullptr;
  HANDLE out_ = nullptr;
  HANDLE err_ = nullptr;
  unsigned long pid_ = 0;
  bool waited_ = false;
};

// `input` is fed to standard input.
inline ProgramResult RunProgram(const std::filesystem::path& program,
                                const std::vector<std::string>& args,
                                const std::filesystem::path& workingDir,
                                const std::string& input = {}) {
  return BackgroundProgram(program, args, workingDir, {}, input).Wait();
}

}  // namespace sdf::test_support
