// The one place where a path changes form. Inside the programs every path and file name is a
// UTF-8 std::string; the operating system wants its own form (bytes on POSIX, UTF-16 on
// Windows). Never build a std::filesystem::path from a std::string directly: on Windows that
// reads the bytes in the ANSI code page and mangles every name outside ASCII.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sdf {

// A path from UTF-8 text. On Windows a byte sequence that is not UTF-8 becomes U+FFFD.
std::filesystem::path PathFromUtf8(std::string_view utf8);

// A path as UTF-8 text, in the system's own spelling (with '\' on Windows).
std::string Utf8FromPath(const std::filesystem::path& path);

}  // namespace sdf
