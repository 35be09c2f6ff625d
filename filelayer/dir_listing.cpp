/*
 * Lists a directory in two steps: the disk entries are read first, then each archive merges its
 * own into the same listing. A merge skips names already present, so a disk entry hides an
 * archive's, and an earlier archive hides a later one. With Readme.txt on disk, an archived
 * README.TXT is not added.
 */
#include "filelayer/dir_listing.h"

#include <filesystem>

#include "filelayer/archive_registry.h"
#include "filelayer/process_context.h"
#include "platform/ascii.h"
#include "platform/file_system.h"
#include "platform/path_text.h"

namespace sdf {
namespace {

DirListing ListDisk(std::string_view directory) {
  DirListing listing;
  auto items = ListDirectoryItems(PathFromUtf8(directory), listing.diskError);
  if (!items) return listing;
  listing.entries.reserve(items->size());
  for (DirectoryItem& item : *items) {
    // The system's listing leaves them out already; the check keeps that promise everywhere.
    if (item.name == "." || item.name == "..") continue;
    DirListingEntry entry;
    // Must come before the next line, which moves the name out of the item.
    entry.name = ToUpperAscii(item.name);
    entry.nameAsFound = std::move(item.name);
    entry.size = item.isDirectory ? 0 : item.size;
    entry.isDirectory = item.isDirectory;
    listing.entries.push_back(std::move(entry));
  }
  return listing;
}

}  // namespace

DirListing ListDirectory(std::string_view directory, const ArchiveRegistry& archives) {
  DirListing listing = ListDisk(directory);
  for (const auto& archive : archives.archives()) {
    // A miss only means this archive has no such directory.
    archive->MergeDirectory(directory, listing);
  }
  return listing;
}

DirListing ListDirectory(std::string_view directory) {
  // Without a context there is no registry to refer to.
  if (currentContext == nullptr) return ListDisk(directory);
  return ListDirectory(directory, currentContext->archives);
}

}  // namespace sdf
