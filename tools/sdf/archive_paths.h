// What list, verify and extract share about an archive's entries: opening the archive with its
// error shown, which stored names may become a file or directory name on disk, and how names
// and per-entry problems are shown to the user.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_reader.h"
#include "platform/printable_name.h"

namespace sdf::cli {

// The archive at `path`, or nullopt after one error line naming it.
std::optional<ArchiveReader> OpenArchiveOrReport(const std::string& path);

// Why `name` cannot be created as one component below a directory without leaving it, or
// nullopt when it can. Refused: empty, ".", "..", a '/' or '\' anywhere, a NUL byte.
std::optional<std::string> UnsafeNameReason(std::string_view name);

// One error line "sdf: ARCHIVE: ENTRY-PATH: reason", the entry's path as stored with its names
// joined by '/'.
void ReportEntry(const std::string& archive, std::string_view entryPath, std::string_view reason);
void ReportEntry(const std::string& archive, const ArchiveEntry& entry, std::string_view reason);

// The entry's original bytes, or nullopt with the reason (without the entry's path) in `reason`.
std::optional<std::vector<std::byte>> DecodeEntry(const ArchiveReader& reader,
                                                  const ArchiveEntry& entry, std::string& reason);

}  // namespace sdf::cli
