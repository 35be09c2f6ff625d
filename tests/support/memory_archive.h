// Archives built in memory, without a disk: the files as (path, content) pairs, the tree
// filled from them, written through the in-memory output.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "archive/archive_writer.h"
#include "archive/memory_io.h"

namespace sdf::test_support {

using FileContents = std::vector<std::pair<std::string, std::string>>;

inline std::vector<std::byte> ToBytes(std::string_view text) {
  const auto* begin = reinterpret_cast<const std::byte*>(text.data());
  return {begin, begin + text.size()};
}

// The tree and the inputs of one archive.
struct MemoryBuild {
  DirTable table;
  MemoryInputs inputs;

  // Adds a file the tree must take.
  void Add(const std::string& path, std::string_view content) {
    inputs.Set(path, ToBytes(content));
    EXPECT_FALSE(table.AddFileEntry(path, content.size())) << path;
  }
  // Sorts the tree and writes it.
  WriteResult Write(ArchiveType type, MemoryOutput& output, const WriteOptions& options = {}) {
    table.SortDirEntries();
    return WriteArchive(table, type, inputs, output, options);
  }
};

// The bytes of an archive of `type` holding `files`; empty, with a test failure, when it
// cannot be written.
inline std::vector<std::byte> PackInMemory(const FileContents& files, ArchiveType type,
                                           const WriteOptions& options = {}) {
  MemoryBuild build;
  for (const auto& [path, content] : files) build.Add(path, content);
  MemoryOutput output;
  WriteResult result = build.Write(type, output, options);
  EXPECT_TRUE(result.ok);
  return result.ok ? output.bytes() : std::vector<std::byte>{};
}

}  // namespace sdf::test_support
