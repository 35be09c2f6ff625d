/*
 * Finds the user's cache folder, sdf under LOCALAPPDATA, and creates it when absent; the path is
 * returned only after a check that it is a directory.
 */
#include "platform/cache_dir.h"

#include <windows.h>

#include <string>

#include "platform/windows/last_error.h"
#include "platform/windows/system_path.h"

namespace sdf {

std::optional<std::filesystem::path> UserCacheDirectory(std::error_code& error) {
  std::wstring base(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), static_cast<DWORD>(base.size()));
    if (length == 0) {
      error = std::make_error_code(std::errc::no_such_file_or_directory);
      return std::nullopt;
    }
    // A value that fits gives its length without the NUL, otherwise the size needed with it: 300
    // characters give 301, then 300 on the second pass.
    if (length < base.size()) {
      base.resize(length);
      break;
    }
    base.resize(length);
  }
  std::filesystem::path folder = std::filesystem::path(base) / L"sdf";
  if (!::CreateDirectoryW(windows::SystemPath(folder).c_str(), nullptr) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS) {
    error = windows::LastError();
    return std::nullopt;
  }
  // ERROR_ALREADY_EXISTS also comes when a plain file has that name.
  const DWORD attributes = ::GetFileAttributesW(windows::SystemPath(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = std::make_error_code(std::errc::not_a_directory);
    return std::nullopt;
  }
  error.clear();
  return folder;
}

}  // namespace sdf
