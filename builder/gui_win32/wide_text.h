// UTF-8 inside, UTF-16 at the Win32 calls: the two conversions the dialogs need, and paths made
// from UTF-8 text without the narrow code page in between.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sdf::win32 {

// Invalid input becomes U+FFFD, never an empty or cut string.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

}  // namespace sdf::win32
