#include "platform/cache_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace sdf {
namespace {

// One level, for the current user only. An existing directory is taken when it is the user's
// own and nobody else may write into it: what lies in the cache is trusted by the rebuild.
bool MakePrivateDirectory(const std::filesystem::path& path, std::error_code& error) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    error = {errno, std::generic_category()};
    return false;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    error = {errno, std::generic_category()};
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = std::make_error_code(std::errc::not_a_directory);
    return false;
  }
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error = std::make_error_code(std::errc::permission_denied);
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> UserCacheDirectory(std::error_code& error) {
  std::filesystem::path base;
  // A relative XDG_CACHE_HOME is ignored, as desktop programs do: it would depend on where we run.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::filesystem::path(home) / ".cache";
  } else {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::nullopt;
  }
  // The cache folder itself is made when missing (0700, as desktop programs make it).
  if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
    error = {errno, std::generic_category()};
    return std::nullopt;
  }
  std::filesystem::path folder = base / "sdf";
  if (!MakePrivateDirectory(folder, error)) return std::nullopt;
  error.clear();
  return folder;
}

}  // namespace sdf
