// The reason of a failed Win32 call, for the Windows half of platform/ only.
#pragma once

#include <windows.h>

#include <system_error>

namespace sdf::windows {

inline std::error_code LastError() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

}  // namespace sdf::windows
