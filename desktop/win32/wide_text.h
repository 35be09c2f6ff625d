// UTF-8 inside, UTF-16 at the Win32 calls: the two conversions the dialogs need. Paths from
// and to UTF-8 text are platform/path_text.h's.
#pragma once

#include <string>
#include <string_view>

namespace sdf::win32 {

// Invalid input becomes U+FFFD, never an empty or cut string.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

}  // namespace sdf::win32
