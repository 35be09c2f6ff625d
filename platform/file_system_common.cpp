// What the file layer asks of the file system that the standard library already answers alike
// on every system.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/file_system.h"

namespace sdf {
namespace {

// Supplies the text behind Refusal codes; message() gets the plain int that make_error_code stored
// and casts it back.
class RefusalCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "sdf refusal"; }
  std::string message(int code) const override {
    switch (static_cast<Refusal>(code)) {
      case Refusal::kLinkOfAnotherUser:
        return "a link of another user in a shared directory, which the system itself would not "
               "follow for us";
    }
    return "refused";
  }
};

}  // namespace

std::error_code make_error_code(Refusal refusal) {
  // An std::error_code keeps a pointer to its category and compares categories by address, so one
  // static object must serve every call.
  static const RefusalCategory category;
  // A value of 0 would test as no error, so every Refusal must be nonzero.
  return {static_cast<int>(refusal), category};
}

std::optional<std::filesystem::path> AbsolutePath(const std::filesystem::path& path,
                                                  std::error_code& error) {
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return std::nullopt;
  return absolute;
}

// Windows answers these itself, so that a path past MAX_PATH works too.
#ifndef _WIN32
std::optional<std::filesystem::path> ResolvedPath(const std::filesystem::path& path,
                                                  std::error_code& error) {
  std::filesystem::path resolved = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

bool IsSameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  // A path that cannot be reached counts as not the same file, and the reason is dropped.
  return std::filesystem::equivalent(a, b, error) && !error;
}

bool IsDirectory(const std::filesystem::path& path, std::error_code& error) {
  return std::filesystem::is_directory(path, error);
}

bool PathExists(const std::filesystem::path& path, std::error_code& error) {
  // For a path that is plainly missing, exists clears error, so false with error set means it
  // could not be told.
  return std::filesystem::exists(path, error);
}
#endif

std::optional<std::filesystem::path> CurrentDirectory(std::error_code& error) {
  std::filesystem::path current = std::filesystem::current_path(error);
  if (error) return std::nullopt;
  return current;
}

#ifndef _WIN32
bool MakeDirectories(const std::filesystem::path& directory, std::error_code& error) {
  namespace fs = std::filesystem;
  // The empty path stands for the current directory here, but is_directory would report it as
  // missing.
  if (directory.empty()) {
    error.clear();
    return true;
  }
  fs::create_directories(directory, error);
  if (error) return false;
  // create_directories returns false for a directory that already exists, so its result cannot
  // signal success; this query does.
  return fs::is_directory(directory, error);
}
#endif

#ifndef _WIN32
std::optional<std::filesystem::file_time_type> LastWriteTime(const std::filesystem::path& path,
                                                             std::error_code& error) {
  // On failure this yields file_time_type::min(), so only error tells whether the time is real.
  auto time = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;
  return time;
}
#endif

}  // namespace sdf
