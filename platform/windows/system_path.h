// Paths as the Win32 calls take them, for the Windows half of platform/ only.
#pragma once

#include <filesystem>
#include <string>

namespace sdf::windows {

// `path` as a wide Win32 call must get it. A path whose full form is short enough for every
// call goes as it is. A longer one (past MAX_PATH, which the calls refuse unless the system's
// long-path switch is on) goes in the extended-length form: `\\?\C:\...` or
// `\\?\UNC\server\share\...`. The system takes such a path literally, so it is made full and
// normal first by GetFullPathNameW, the very step the system would take itself: relative made
// absolute, '/' turned into '\', "." and ".." resolved, trailing dots and spaces dropped. So
// a long path names what the same path would name if there were no limit.
std::wstring SystemPath(const std::filesystem::path& path);

// The spelling of `extended` without an extended-length prefix (what the user would type),
// for paths that the system hands back in the extended form.
std::filesystem::path WithoutExtendedPrefix(std::wstring extended);

}  // namespace sdf::windows
