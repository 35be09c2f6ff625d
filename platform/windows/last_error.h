// The reason of a failed Win32 call and other small shared pieces of the Windows half of
// platform/.
#pragma once

#include <windows.h>

#include <filesystem>
#include <system_error>

namespace sdf::windows {

inline std::error_code LastError() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

// FILE_ATTRIBUTE_READONLY: Windows' own "do not change this file".
bool IsReadOnlyFile(const std::filesystem::path& path);

}  // namespace sdf::windows
