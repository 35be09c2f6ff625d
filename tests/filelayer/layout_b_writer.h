// A writer of the mounted-archive layout (layout B), for tests only: the toolkit itself never
// writes this layout. It lays a tree out as header, then depth first each directory's table,
// its entry records, and behind them its files' data and subdirectories, every unit
// scrambled on its own at its absolute offset. It records where each entry went, so that
// tests can damage one chosen field and re-scramble it as the layout would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "filelayer/archive_registry.h"

namespace sdf::test_support {

struct LayoutBNode {
  std::string name;  // stored as given: upper case for a well-formed archive
  bool isDirectory = false;
  std::string data;                   // a file's content
  std::vector<LayoutBNode> children;  // a directory's entries, in table order
};

inline LayoutBNode FileNode(std::string name, std::string data) {
  return {std::move(name), false, std::move(data), {}};
}
inline LayoutBNode DirNode(std::string name, std::vector<LayoutBNode> children) {
  return {std::move(name), true, {}, std::move(children)};
}

// Where one entry was written.
struct LayoutBPlacement {
  std::uint32_t recordOffset = 0;  // its name length byte
  std::uint32_t groupOffset = 0;   // its size, offset and flags
  std::uint32_t tableOffset = 0;   // a directory's table
  std::uint32_t count = 0;         // a directory's entry count
  std::uint32_t dataOffset = 0;    // a file's data
  std::uint32_t dataSize = 0;
};

struct LayoutBImage {
  std::vector<std::byte> bytes;
  SdfMountSettings settings;
  std::uint32_t rootCountOffset = 0;
  std::uint32_t rootTableOffset = 0;
  // By path, names joined with '/'; a repeated name in one directory as "NAME#2", ...
  std::map<std::string, LayoutBPlacement> placements;

  // Overwrites the unit at `offset` with `plain`, scrambled as a unit at that offset is.
  void PatchUnit(std::uint32_t offset, std::span<const std::byte> plain);
  // Rewrites the entry group of the entry at `path`.
  void PatchGroup(const std::string& path, std::uint32_t size, std::uint32_t offset,
                  std::uint8_t flags);
  SdfArchive Archive() const;  // open, over `bytes`
};

LayoutBImage WriteLayoutB(const std::vector<LayoutBNode>& root, const SdfMountSettings& settings);

// Little-endian words, for tables and counts to patch in.
std::vector<std::byte> Words(std::initializer_list<std::uint32_t> values);

}  // namespace sdf::test_support
