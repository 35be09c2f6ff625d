// Makes a directory the current one for the life of the object. Archive paths are relative to
// an archive's root, so tests that let the file layer look up a path both on disk and in an
// archive run inside their temporary directory.
#pragma once

#include <filesystem>

namespace sdf::test_support {

class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::filesystem::path& directory)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
  }
  ~ScopedCurrentDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace sdf::test_support
