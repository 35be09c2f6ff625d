// What a test wants to know of an archive or a directory tree, in one comparable value.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "support/temp_dir.h"

namespace sdf::test_support {

// The paths of the files in the archive, in stored order; empty (with a test failure) when it
// cannot be read.
inline std::vector<std::string> ArchivedFiles(const std::filesystem::path& archive) {
  std::string error;
  const std::vector<std::byte> bytes = ReadBytes(archive);
  auto reader = ArchiveReader::FromBytes(bytes, error);
  std::vector<std::string> paths;
  if (!reader) {
    ADD_FAILURE() << archive << ": " << error;
    return paths;
  }
  for (const auto& entry : reader->entries()) {
    if (!entry.isDirectory) paths.push_back(entry.path);
  }
  return paths;
}

// Every path below `root` with its content ("->target" for a link, "/" for a directory); empty
// when `root` does not exist.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    // With '/' and as UTF-8 on every system, so one expectation serves both.
    const std::u8string generic = item.path().lexically_relative(root).generic_u8string();
    const std::string relative(generic.begin(), generic.end());
    if (item.is_symlink()) {
      tree[relative] = "->" + fs::read_symlink(item.path()).string();
    } else if (item.is_directory()) {
      tree[relative] = "/";
    } else {
      const auto bytes = ReadBytes(item.path());
      tree[relative].assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
  }
  return tree;
}

}  // namespace sdf::test_support
