// Whether two paths name one file: through links, other spellings, or a file system that
// ignores case. A writer asks before it replaces a file that it is also reading.
#pragma once

#include <filesystem>
#include <system_error>

namespace sdf {

// True when `a` and `b` both exist and are the same file. False when they are different files
// and also when either cannot be reached (`error` then says why).
bool IsSameFile(const std::filesystem::path& a, const std::filesystem::path& b,
                std::error_code& error);

}  // namespace sdf
