// What the file layer asks of the file system that the standard library already answers alike
// on every system.
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/file_system.h"

namespace sdf {

bool MakeDirectories(const std::filesystem::path& directory, std::error_code& error) {
  namespace fs = std::filesystem;
  if (directory.empty()) {
    error.clear();
    return true;
  }
  fs::create_directories(directory, error);
  if (error) return false;
  return fs::is_directory(directory, error);
}

std::optional<std::filesystem::file_time_type> LastWriteTime(const std::filesystem::path& path,
                                                             std::error_code& error) {
  auto time = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;
  return time;
}

}  // namespace sdf
