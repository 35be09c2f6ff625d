/*
 * Reads an archive's whole tree into one flat, depth-first list and rebuilds paths from it.
 * WalkTree keeps a stack of partly read tables and stops at the first fault, which it describes in
 * the result. Entries name their directory by its index in the same list, and ForEachWithPath
 * relies on the depth-first order, so the list must not be reordered.
 */
#include "filelayer/sdf_tree_walk.h"

#include <cstdio>
#include <unordered_set>
#include <utility>

#include "filelayer/sdf_records.h"

namespace sdf {
namespace {

std::string AtOffset(const char* what, std::uint32_t offset) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(offset));
  std::string text = what;
  text += " at offset ";
  text += hex;
  return text;
}

// One directory being walked: its table, how far the walk has come, and where it sits.
struct Frame {
  std::vector<std::uint32_t> table;
  std::size_t next = 0;
  std::size_t owner = SdfTreeEntry::kNoParent;  // the directory's entry
  std::uint32_t depth = 0;
};

}  // namespace

SdfTreeWalk WalkTree(const SdfArchive& archive) {
  SdfTreeWalk walk;
  SdfWalkGuard guard(archive);
  std::unordered_set<std::uint32_t> seenRecords;

  auto root = RootDirectory(archive);
  if (!root) {
    walk.problem = "the image is shorter than its header";
    return walk;
  }
  // A fresh guard has no table on record yet, so it can refuse the root only for its size. Both
  // failures therefore mean that the table does not fit.
  auto rootTable = guard.Enter(*root) ? ReadTable(archive, *root) : std::nullopt;
  if (!rootTable) {
    walk.problem = AtOffset("the root table runs past the end of the image", root->tableOffset);
    return walk;
  }
  // An explicit stack: a damaged archive may chain directories as deep as its image allows.
  std::vector<Frame> stack;
  stack.push_back(Frame{std::move(*rootTable), 0, SdfTreeEntry::kNoParent, 0});

  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.table.size()) {
      stack.pop_back();
      continue;
    }
    // The position moves on before the record is read, so the walk resumes at the following record
    // once a subdirectory's frame is popped.
    const std::uint32_t record = frame.table[frame.next++];
    // The guard would miss this case: two separate tables can list the same file or empty
    // directory.
    if (!seenRecords.insert(record).second) {
      walk.problem = AtOffset("an entry record is listed twice", record);
      return walk;
    }
    auto name = ReadName(archive, record);
    // A failed name leaves `info` empty too, so the one test below covers both reads.
    auto info = name ? ReadEntryGroup(archive, record, name->size()) : std::nullopt;
    if (!info) {
      walk.problem = AtOffset("an entry record runs past the end of the image", record);
      return walk;
    }
    SdfTreeEntry entry;
    entry.parent = frame.owner;
    entry.name = std::move(*name);
    entry.depth = frame.depth;
    entry.isDirectory = IsDirectoryEntry(*info);
    entry.info = *info;
    if (!entry.isDirectory) {
      if (!DataInImage(archive, *info)) {
        walk.problem = AtOffset("file data run past the end of the image", info->offset);
        return walk;
      }
      walk.entries.push_back(std::move(entry));
      continue;
    }
    const SdfDirectory directory = SubdirectoryOf(*info);
    if (!guard.Enter(directory)) {
      walk.problem =
          AtOffset("a directory table is reached twice or overlaps others", directory.tableOffset);
      return walk;
    }
    auto table = ReadTable(archive, directory);
    if (!table) {
      walk.problem =
          AtOffset("a directory table runs past the end of the image", directory.tableOffset);
      return walk;
    }
    // Taken before `entry` is moved away. After the push the directory is the last entry, and that
    // index becomes the owner of its contents.
    const std::uint32_t depth = entry.depth + 1;
    walk.entries.push_back(std::move(entry));
    // `frame` may dangle once the stack grows.
    stack.push_back(Frame{std::move(*table), 0, walk.entries.size() - 1, depth});
  }
  return walk;
}

std::string SdfTreeWalk::PathOf(std::size_t index) const {
  std::vector<std::size_t> chain;
  // A parent is stored before its children, so the indexes fall until kNoParent ends the climb.
  // With DATA at 0, SOUND at 1 and A.MP3 at 2, the chain 2, 1, 0 reads backwards as
  // DATA/SOUND/A.MP3.
  for (std::size_t at = index; at != SdfTreeEntry::kNoParent; at = entries[at].parent) {
    chain.push_back(at);
  }
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path += '/';
    path += entries[*it].name;
  }
  return path;
}

void SdfTreeWalk::ForEachWithPath(
    const std::function<void(std::size_t, const SdfTreeEntry&, std::string_view)>& visit) const {
  std::string path;
  std::vector<std::size_t> lengthAtDepth;  // the length of the parent's path at each depth
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const SdfTreeEntry& entry = entries[i];
    // Shrinking drops the levels the walk has left; the fill value counts only for the first
    // entry, when the path is still empty. After DATA/SOUND/A.MP3, an entry B.TXT at depth 1 finds
    // length 4, cuts the path to DATA and makes DATA/B.TXT.
    lengthAtDepth.resize(std::size_t{entry.depth} + 1, path.size());
    path.resize(lengthAtDepth[entry.depth]);
    if (entry.depth > 0) path += '/';
    path += entry.name;
    visit(i, entry, path);
    if (entry.isDirectory) {
      lengthAtDepth.resize(std::size_t{entry.depth} + 2);
      lengthAtDepth[entry.depth + 1] = path.size();
    }
  }
}

}  // namespace sdf
