// The shared part of list, verify and extract: opening archives, vetting names, reporting.
#include "tools/sdf/archive_paths.h"

#include <cstdio>
#include <new>

#include "builder/archive_file_image.h"
#include "platform/path_text.h"
#include "tools/sdf/console.h"

namespace sdf::cli {

std::optional<ArchiveReader> OpenArchiveOrReport(const std::string& path) {
  OpenedArchive opened = OpenArchiveFile(PathFromUtf8(path));
  // The problem is read only when there is no reader, so a failed open must come with one.
  if (!opened.reader) PrintError(PrintableName(path), opened.problem->reason);
  // The reader is a member of `opened`, so it would be copied without the move. After a failure
  // the same line hands back the empty optional.
  return std::move(opened.reader);
}

std::optional<std::string> UnsafeNameReason(std::string_view name) {
  if (name.empty()) return "empty name";
  if (name == "." || name == "..") return "name \"" + std::string(name) + "\" leaves its directory";
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    return "name contains a path separator";
  }
  // A call that takes C strings stops at the NUL, so "a\0b" would name a file "a".
  if (name.find('\0') != std::string_view::npos) return "name contains a NUL byte";
  return std::nullopt;
}

void ReportEntry(const std::string& archive, std::string_view entryPath, std::string_view reason) {
  std::string message = PrintableName(entryPath);
  message += ": ";
  message += reason;
  PrintError(ShownPath(archive), message);
}

bool RunGuarded(const std::string& archive, std::string_view entryPath, std::string_view what,
                const std::function<void()>& work) {
  try {
    work();
    return true;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    // Only bad_alloc ends here; other exceptions pass on to the caller. Building the text needs
    // memory too, and by now unwinding has released what the locals of `work` held.
    const std::string reason = "not enough memory to " + std::string(what);
    if (entryPath.empty()) {
      PrintError(ShownPath(archive), reason);
    } else {
      ReportEntry(archive, entryPath, reason);
    }
    return false;
  }
}

}  // namespace sdf::cli
