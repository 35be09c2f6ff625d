#include "platform/path_text.h"

#include <windows.h>

#include <climits>

#include "platform/windows/system_path.h"
#include "platform/windows/wide_text.h"

namespace sdf {
namespace windows {

// Invalid input is replaced, not refused: a name that cannot be spelt shows as U+FFFD and then
// fails where it is used, with the system's reason.
std::wstring WideFromUtf8(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8FromWide(std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

namespace {

// CreateDirectoryW refuses a path that leaves no room for an 8.3 name below MAX_PATH; below
// this length every call takes a path as it is.
constexpr std::size_t kShortEnough = MAX_PATH - 12;

bool StartsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Already in a form the system does not parse further: extended-length or a device.
bool IsVerbatim(std::wstring_view path) {
  return StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\");
}

std::wstring FullPath(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return {};
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // the size needed, with its terminator
  }
}

}  // namespace

std::wstring SystemPath(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  if (IsVerbatim(given)) return given;
  const bool absolute =
      given.size() >= 3 && given[1] == L':' && (given[2] == L'\\' || given[2] == L'/');
  if (absolute && given.size() < kShortEnough) return given;
  const std::wstring full = FullPath(given.empty() ? std::wstring(L".") : given);
  // Unparsable: the call itself fails with the system's reason.
  if (full.empty() || full.size() < kShortEnough || IsVerbatim(full)) return given;
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  return given;
}

std::filesystem::path WithoutExtendedPrefix(std::wstring extended) {
  if (StartsWith(extended, L"\\\\?\\UNC\\")) return L"\\\\" + extended.substr(8);
  if (StartsWith(extended, L"\\\\?\\") && extended.size() >= 6 && extended[5] == L':') {
    return extended.substr(4);
  }
  return extended;
}

}  // namespace windows

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(windows::WideFromUtf8(utf8));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
  return windows::Utf8FromWide(path.native());
}

}  // namespace sdf
