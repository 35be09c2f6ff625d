#include "mp3prep/mp3_scan.h"

#include <algorithm>

#include "filelayer/dir_listing.h"
#include "platform/ascii.h"
#include "platform/native_path.h"

namespace sdf {
namespace {

std::vector<std::string> TakeMp3Files(std::string_view directory, const DirListing& listing) {
  std::vector<std::string_view> names;
  for (const DirListingEntry& entry : listing.entries) {
    if (entry.isDirectory || !IsMp3Name(entry.name)) continue;
    names.push_back(entry.nameAsFound);
  }
  // The order the file system delivers names in is a hash order on most of them.
  std::sort(names.begin(), names.end(),
            [](std::string_view a, std::string_view b) { return CompareDisplayOrder(a, b) < 0; });
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (std::string_view name : names) {
    std::string path(directory);
    // A root ("/", "C:\") already ends in the separator.
    if (path.empty() || !IsPathSeparator(path.back())) path.push_back(kPathSeparator);
    path += name;
    paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace

bool IsMp3Name(std::string_view name) {
  return ToUpperAscii(name).find(".MP3") != std::string::npos;
}

std::vector<std::string> ScanForMp3(std::string_view directory, const ArchiveRegistry& archives) {
  return TakeMp3Files(directory, ListDirectory(directory, archives));
}

std::vector<std::string> ScanForMp3(std::string_view directory) {
  return TakeMp3Files(directory, ListDirectory(directory));
}

}  // namespace sdf
