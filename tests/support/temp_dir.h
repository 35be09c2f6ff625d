// A fresh directory under the system's temporary directory, removed with everything in it
// when the object goes, plus small helpers to put files there and read them back.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <random>
#endif

#include "platform/path_text.h"

namespace sdf::test_support {

class TempDir {
 public:
#ifdef _WIN32
  // Windows has no mkdtemp: a name of the process id, a counter and a random number, made with
  // create_directory, which fails when the name is taken.
  TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = "sdf-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                               std::to_string(counter++) + "-" + std::to_string(random() % 100000);
      path_ = std::filesystem::temp_directory_path() / name;
      if (std::filesystem::create_directory(path_)) return;
    }
    throw std::runtime_error("cannot make a temporary directory");
  }
#else
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sdf-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
#endif
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const {
    return path_;
  }
  // Text is UTF-8 (a path built from a std::string would read it in the ANSI code page on
  // Windows); a std::filesystem::path is taken as it is.
  std::filesystem::path operator/(std::string_view relative) const {
    return path_ / PathFromUtf8(relative);
  }
  template <class Path>
  requires std::same_as<Path, std::filesystem::path> std::filesystem::path operator/(
      const Path& relative) const {
    return path_ / relative;
  }

  // Writes `content` to `relative`, creating the directories above it.
  std::filesystem::path Write(std::string_view relative, std::string_view content) const {
    return Write(PathFromUtf8(relative), content);
  }
  template <class Path>
  requires std::same_as<Path, std::filesystem::path> std::filesystem::path Write(
      const Path& relative, std::string_view content)
  const {
    std::filesystem::path target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary).write(content.data(), std::streamsize(content.size()));
    return target;
  }

 private:
  std::filesystem::path path_;
};

// The names in `dir`, sorted: what a test expects to find there and nothing else.
inline std::vector<std::string> FileNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(Utf8FromPath(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::vector<std::byte> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::byte> bytes(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) bytes[i] = static_cast<std::byte>(chars[i]);
  return bytes;
}

inline std::vector<std::byte> Bytes(std::string_view text) {
  std::vector<std::byte> bytes(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = static_cast<std::byte>(text[i]);
  return bytes;
}

inline std::vector<std::byte> Bytes(std::initializer_list<int> values) {
  std::vector<std::byte> bytes;
  for (int v : values) bytes.push_back(static_cast<std::byte>(v));
  return bytes;
}

}  // namespace sdf::test_support
