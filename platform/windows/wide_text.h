// UTF-8 and the UTF-16 of the Win32 calls, for the Windows half of platform/ only.
#pragma once

#include <string>
#include <string_view>

namespace sdf::windows {

std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);

}  // namespace sdf::windows
