// Arbitrary bytes mounted as an archive of the reading layout, under both header layouts:
// walking the tree, looking up, merging and reading every entry must stay inside the image.
// Input: word key (4 bytes, little-endian), byte key (1 byte), then the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "filelayer/archive_registry.h"
#include "filelayer/dir_listing.h"
#include "filelayer/sdf_archive.h"
#include "filelayer/sdf_tree_walk.h"
#include "platform/little_endian.h"

namespace {

constexpr std::size_t kKeyBytes = 5;
// Enough to reach deep into any seed; the walk itself is bounded by the image.
constexpr std::size_t kMaxProbedEntries = 64;

const char* const kFixedProbes[] = {"",      "\\",     "A",     "MUSIC\\THEME.MPD",
                                    "MUSIC", "MUSIC/", "a/b/c", "FILE.TXT\\MORE"};

void Check(bool condition) {
  if (!condition) std::abort();
}

void Probe(const sdf::SdfArchive& archive) {
  sdf::SdfTreeWalk walk = sdf::WalkTree(archive);
  sdf::DirListing listing;
  std::vector<std::byte> data;
  std::size_t probed = 0;
  walk.ForEachWithPath([&](std::size_t, const sdf::SdfTreeEntry& entry, std::string_view path) {
    if (++probed > kMaxProbedEntries) return;
    if (entry.isDirectory) {
      archive.MergeDirectory(path, listing);
      return;
    }
    // The walk checked the data range: the read must succeed.
    data.resize(entry.info.size);
    Check(archive.ReadAt(data, entry.info.offset, sdf::SdfReadMode::kByteWise));
    if (auto found = archive.FindEntry(path)) {
      data.resize(found->size);
      Check(archive.ReadAt(data, found->offset, sdf::SdfReadMode::kByteWise));
    }
  });
  for (const char* path : kFixedProbes) {
    if (auto found = archive.FindEntry(path)) {
      data.resize(found->size);
      Check(archive.ReadAt(data, found->offset, sdf::SdfReadMode::kByteWise));
    }
    archive.MergeDirectory(path, listing);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kKeyBytes) return 0;
  const auto* bytes = reinterpret_cast<const std::byte*>(data);
  sdf::SdfMountSettings settings;
  settings.wordKey = sdf::LoadLe32(bytes);
  settings.byteKey = data[4];
  std::span<const std::byte> image(bytes + kKeyBytes, size - kKeyBytes);
  for (bool extended : {false, true}) {
    settings.extendedLayout = extended;
    sdf::ArchiveRegistry registry;
    auto archive =
        registry.MountImage(std::vector<std::byte>(image.begin(), image.end()), settings);
    Probe(*archive);
  }
  return 0;
}
