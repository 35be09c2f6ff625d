// What list, verify and extract share about an archive's entries: opening the archive with its
// error shown, running out of memory as an error line, which stored names may become a file or directory name on disk, and how names
// and per-entry problems are shown to the user.
#pragma once

#include <cstddef>
#include <functional>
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
void ReportEntry(const std::string& archive, const ArchiveEntryView& entry,
                 std::string_view reason);

// Runs `work`, and turns running out of memory in it into one error line instead of an abort:
// "sdf: ARCHIVE: not enough memory to WHAT", or with the entry's path after the archive's when
// `entryPath` is not empty. What went to stdout before is flushed first, so that the line
// follows it. True when `work` ran to its end.
bool RunGuarded(const std::string& archive, std::string_view entryPath, std::string_view what,
                const std::function<void()>& work);

}  // namespace sdf::cli
