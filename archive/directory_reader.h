// The one reader of a layout A directory: walks the tree from the root block at offset 12,
// descrambles each directory block once and keeps every entry as names and numbers with the
// index of its parent, never as a full path, so a tree nested as deep as the file allows
// costs what the file holds, not its depth squared. Each block is claimed before it is read:
// a directory block that overlaps another, or a directory reached twice, is refused, so no
// byte is descrambled twice. The walk keeps an explicit stack: an archive can nest as deep as
// it is long. Used by the archive reader (which refuses a damaged archive) and by the rebuild's
// list of previous blocks (which leaves a damaged branch out and uses the rest).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_io.h"

namespace sdf {

// One entry as read from its directory block.
struct DirectoryNode {
  static constexpr std::uint32_t kNoParent = 0xFFFFFFFF;

  std::uint32_t nameStart = 0;  // in ArchiveDirectory::names()
  std::uint32_t nameLength = 0;
  std::uint32_t size = 0;            // file: stored block length; directory: its entry count
  std::uint32_t offset = 0;          // file: data block offset; directory: its block offset
  std::uint32_t depth = 0;           // 0 for the root's entries
  std::uint32_t parent = kNoParent;  // index of the directory's node
  bool isDirectory = false;
};

class ArchiveDirectory {
 public:
  enum class OnDamage {
    // Any fault refuses the archive; every file's data must also lie inside the image, in
    // bytes no other block holds.
    kRefuse,
    // A damaged directory block is left out with everything below it and the walk goes on;
    // file data are not checked (the caller checks what it uses).
    kSkipBranch,
  };

  // Reads the tree whose root block lies at offset 12 and holds `rootCount` entries. With
  // kRefuse, false with the fault (naming the entry) in `reason`; with kSkipBranch always true,
  // `reason` holding the first fault when there was one. May throw std::bad_alloc.
  bool Read(const ArchiveImage& image, std::uint32_t rootCount, OnDamage onDamage,
            std::string& reason);

  // Depth first: a directory is followed by its contents, each directory's entries in stored
  // order.
  const std::vector<DirectoryNode>& nodes() const { return nodes_; }
  std::string_view NameOf(const DirectoryNode& node) const {
    return std::string_view(names_).substr(node.nameStart, node.nameLength);
  }
  // Names from the root down, joined with '/'. Costs the node's depth: for messages and tests.
  std::string PathOf(std::uint32_t node) const;
  // Directory blocks read, the root's included.
  std::uint32_t directoryCount() const { return directoryCount_; }
  // Bytes of directory blocks descrambled.
  std::uint64_t descrambled() const { return descrambled_; }

 private:
  class Walk;

  std::vector<DirectoryNode> nodes_;
  std::string names_;
  std::uint32_t directoryCount_ = 0;
  std::uint64_t descrambled_ = 0;
};

}  // namespace sdf
