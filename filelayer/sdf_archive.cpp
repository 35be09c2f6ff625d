#include "filelayer/sdf_archive.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/rolling_xor.h"
#include "filelayer/archive_path.h"
#include "filelayer/dir_listing.h"
#include "filelayer/sdf_layout.h"
#include "filelayer/sdf_records.h"
#include "platform/mapped_file.h"

namespace sdf {
namespace {

// Follows `components` from the root through subdirectories only, as a merge looks up its
// directory; every component must match. nullopt when one does not or cannot be read.
std::optional<SdfDirectory> FindDirectory(const SdfArchive& archive,
                                          const std::vector<std::string>& components,
                                          SdfWalkGuard& guard) {
  auto directory = RootDirectory(archive);
  if (!directory) return std::nullopt;
  for (const std::string& component : components) {
    if (component.empty() || !guard.Enter(*directory)) return std::nullopt;
    auto table = ReadTable(archive, *directory);
    if (!table) return std::nullopt;
    std::optional<SdfDirectory> match;
    for (std::uint32_t record : *table) {
      auto name = ReadName(archive, record);
      if (!name) return std::nullopt;
      if (*name != component) continue;
      auto info = ReadEntryGroup(archive, record, name->size());
      if (!info) return std::nullopt;
      // A file of the same name does not stop the search: a later subdirectory may match.
      if (IsDirectoryEntry(*info)) {
        match = SubdirectoryOf(*info);
        break;
      }
    }
    if (!match) return std::nullopt;
    directory = match;
  }
  return directory;
}

}  // namespace

std::uint32_t SdfArchive::HeaderSize() const {
  return extendedLayout ? layout_b::kExtendedHeaderSize : layout_b::kHeaderSize;
}

bool SdfArchive::ReadAt(std::span<std::byte> destination, std::uint32_t offset,
                        SdfReadMode mode) const {
  if (offset > image.size() || destination.size() > image.size() - offset) return false;
  // The image may be a mapping of a file that someone cuts short meanwhile.
  if (!CopyMappedBytes(destination, image.data() + offset)) return false;
  if (mode == SdfReadMode::kByteWise) {
    ScrambleMountedData(destination, byteKey, offset);
    return true;
  }
  if (extendedLayout) {
    for (std::byte& b : destination) b ^= static_cast<std::byte>(byteKey);
  }
  ScrambleMountedUnit(destination, wordKey, offset);
  return true;
}

std::optional<SdfEntryInfo> SdfArchive::FindEntry(std::string_view path) const {
  const std::vector<std::string> components = SplitArchivePath(path);
  SdfWalkGuard guard(*this);
  auto directory = RootDirectory(*this);
  if (!directory) return std::nullopt;
  for (std::size_t level = 0; level < components.size(); ++level) {
    const std::string& component = components[level];
    if (component.empty() || !guard.Enter(*directory)) return std::nullopt;
    auto table = ReadTable(*this, *directory);
    if (!table) return std::nullopt;
    // The first equal name decides, whether it is a file or a directory.
    std::optional<SdfEntryInfo> match;
    for (std::uint32_t record : *table) {
      auto name = ReadName(*this, record);
      if (!name) return std::nullopt;
      if (*name != component) continue;
      match = ReadEntryGroup(*this, record, name->size());
      if (!match) return std::nullopt;
      break;
    }
    if (!match) return std::nullopt;
    if (!IsDirectoryEntry(*match)) {
      if (!DataInImage(*this, *match)) return std::nullopt;
      return match;
    }
    if (level + 1 == components.size()) return std::nullopt;  // the path names a directory
    directory = SubdirectoryOf(*match);
  }
  return std::nullopt;
}

bool SdfArchive::MergeDirectory(std::string_view path, DirListing& listing) const {
  SdfWalkGuard guard(*this);
  auto directory = FindDirectory(*this, SplitArchivePath(path), guard);
  if (!directory || !guard.Enter(*directory)) return false;
  auto table = ReadTable(*this, *directory);
  if (!table) return false;

  std::unordered_set<std::string> names;
  for (const DirListingEntry& entry : listing.entries) names.insert(entry.name);
  // Collected first, so that a damaged entry late in the table leaves the listing unchanged.
  std::vector<DirListingEntry> added;
  for (std::uint32_t record : *table) {
    auto name = ReadName(*this, record);
    if (!name) return false;
    if (names.contains(*name)) continue;
    auto info = ReadEntryGroup(*this, record, name->size());
    if (!info) return false;
    names.insert(*name);
    DirListingEntry entry;
    entry.name = *name;
    entry.nameAsFound = *name;
    entry.size = info->size;
    entry.isDirectory = IsDirectoryEntry(*info);
    entry.inArchive = true;
    added.push_back(std::move(entry));
  }
  listing.entries.insert(listing.entries.end(), std::make_move_iterator(added.begin()),
                         std::make_move_iterator(added.end()));
  return true;
}

}  // namespace sdf
