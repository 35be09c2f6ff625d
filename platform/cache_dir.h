// Where this program keeps what it may throw away at any time: the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache, on POSIX; %LOCALAPPDATA% on Windows) with "sdf" below it.
#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

namespace sdf {

// The folder, made if missing (only for the current user on POSIX: mode 0700); nullopt when the
// system names no such place or it cannot be made.
std::optional<std::filesystem::path> UserCacheDirectory(std::error_code& error);

}  // namespace sdf
