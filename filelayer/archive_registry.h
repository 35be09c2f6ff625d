// The mounted archives, in the order in which the file layer asks them: the file object's
// open takes a file from the first open archive that holds it, and a directory listing merges
// every registered archive's entries in this order. Mounting maps an archive file read-only
// (or takes an image already in memory) and keeps it for as long as anyone uses it: a file
// opened from an archive holds the archive too, so unmounting never pulls the bytes from
// under an open file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include "filelayer/sdf_archive.h"

namespace sdf {

// The settings an archive of the reading layout comes with; the image does not hold them.
struct SdfMountSettings {
  std::uint32_t wordKey = 0;
  std::uint8_t byteKey = 0;
  bool extendedLayout = false;
};

class ArchiveRegistry {
 public:
  ArchiveRegistry() = default;
  ArchiveRegistry(ArchiveRegistry&&) = default;
  ArchiveRegistry& operator=(ArchiveRegistry&&) = default;
  ArchiveRegistry(const ArchiveRegistry&) = delete;
  ArchiveRegistry& operator=(const ArchiveRegistry&) = delete;

  // Maps the archive file at `path` read-only and appends it as the last archive to ask,
  // open (isOpen set). The image is not checked here: a damaged archive mounts and answers
  // every lookup with "not found". nullptr, with `error` set, when the file cannot be mapped.
  std::shared_ptr<SdfArchive> Mount(const std::filesystem::path& path,
                                    const SdfMountSettings& settings, std::error_code& error);

  // The same over an image held in memory, which the registry keeps.
  std::shared_ptr<SdfArchive> MountImage(std::vector<std::byte> image,
                                         const SdfMountSettings& settings);

  // Unlinks `archive`; its image is released once no file opened from it is open and no
  // caller holds it. False when `archive` is not registered here.
  bool Unmount(const SdfArchive& archive);

  // In the order they are asked. The caller may clear an archive's isOpen to keep the file
  // object's open from taking files from it.
  std::span<const std::shared_ptr<SdfArchive>> archives() const { return archives_; }
  bool empty() const { return archives_.empty(); }

 private:
  std::vector<std::shared_ptr<SdfArchive>> archives_;
};

}  // namespace sdf
