#include "mp3prep/mp3_scan.h"

#include "filelayer/dir_listing.h"
#include "platform/ascii.h"
#include "platform/native_path.h"

namespace sdf {
namespace {

std::vector<std::string> TakeMp3Files(std::string_view directory, const DirListing& listing) {
  std::vector<std::string> paths;
  for (const DirListingEntry& entry : listing.entries) {
    if (entry.isDirectory || !IsMp3Name(entry.name)) continue;
    std::string path(directory);
    // A root ("/", "C:\") already ends in the separator.
    if (path.empty() || !IsPathSeparator(path.back())) path.push_back(kPathSeparator);
    path += entry.nameAsFound;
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
