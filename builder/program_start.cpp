#include "builder/program_start.h"

#include "platform/file_system.h"
#include "platform/path_text.h"

namespace sdf {

FolderArgument CheckFolderArgument(std::string_view utf8) {
  const std::filesystem::path given = PathFromUtf8(utf8);
  const std::string name(utf8);
  std::error_code error;
  if (!IsDirectory(given, error)) {
    if (PathExists(given, error)) return {{}, name + ": not a directory"};
    if (error) return {{}, name + ": " + error.message()};
    return {{}, name + ": no such directory"};
  }
  // Resolved as the current directory is when the program is started inside the folder, so
  // both ways list the same relative names.
  std::optional<std::filesystem::path> folder = ResolvedPath(given, error);
  if (!folder) return {{}, name + ": " + error.message()};
  return {std::move(*folder), {}};
}

}  // namespace sdf
