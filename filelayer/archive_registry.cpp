/*
 * Mounts archives by putting the image bytes and the SdfArchive that reads them into one heap
 * object, then registering a shared pointer to the archive that owns the whole object. Both ways
 * of mounting end in MakeArchive and differ only in where the bytes come from. Unmounting drops
 * the registry's pointer and leaves the others valid.
 */
#include "filelayer/archive_registry.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/mapped_file.h"

namespace sdf {
namespace {

// An archive together with the bytes its image points into; the shared pointers handed out
// alias the archive inside it, so the bytes live as long as any of them.
struct MountedArchive {
  std::optional<MappedFile> mapping;
  std::vector<std::byte> bytes;
  SdfArchive archive;
};

std::shared_ptr<SdfArchive> MakeArchive(std::shared_ptr<MountedArchive> mounted,
                                        std::span<const std::byte> image,
                                        const SdfMountSettings& settings) {
  SdfArchive& archive = mounted->archive;
  archive.wordKey = settings.wordKey;
  archive.byteKey = settings.byteKey;
  archive.extendedLayout = settings.extendedLayout;
  archive.isOpen = true;
  archive.image = image;
  // The aliasing constructor takes over the ownership of `mounted` but points at its member;
  // moving the pointer does not move the object, so `archive` stays valid.
  return std::shared_ptr<SdfArchive>(std::move(mounted), &archive);
}

}  // namespace

std::shared_ptr<SdfArchive> ArchiveRegistry::Mount(const std::filesystem::path& path,
                                                   const SdfMountSettings& settings,
                                                   std::error_code& error) {
  auto mapping = MappedFile::Open(path, error);
  if (!mapping) return nullptr;
  auto mounted = std::make_shared<MountedArchive>();
  mounted->mapping = std::move(mapping);
  // Taken once the mapping is in its final place, and before the call below, whose argument moves
  // `mounted` away.
  std::span<const std::byte> image = mounted->mapping->bytes();
  archives_.push_back(MakeArchive(std::move(mounted), image, settings));
  return archives_.back();
}

std::shared_ptr<SdfArchive> ArchiveRegistry::MountImage(std::vector<std::byte> image,
                                                        const SdfMountSettings& settings) {
  auto mounted = std::make_shared<MountedArchive>();
  mounted->bytes = std::move(image);
  std::span<const std::byte> bytes = mounted->bytes;
  archives_.push_back(MakeArchive(std::move(mounted), bytes, settings));
  return archives_.back();
}

bool ArchiveRegistry::Unmount(const SdfArchive& archive) {
  // Archives are matched by address, so a copy of a registered archive is not found.
  auto it = std::find_if(archives_.begin(), archives_.end(),
                         [&](const auto& registered) { return registered.get() == &archive; });
  if (it == archives_.end()) return false;
  // If the registry held the last pointer, `archive` dangles from here on.
  archives_.erase(it);
  return true;
}

}  // namespace sdf
