#include "builder/build_messages.h"

#include <algorithm>
#include <system_error>

namespace sdf {
namespace {

using Status = ArchiveReport::Status;

std::string FileName(const ArchiveReport& archive) {
  const std::u8string name = archive.path.filename().u8string();
  return std::string(name.begin(), name.end());
}

bool OlderFileIsThere(const ArchiveReport& archive) {
  std::error_code ignored;
  return std::filesystem::exists(archive.path, ignored);
}

std::string KeptOlderFile(const ArchiveReport& archive) {
  if (!OlderFileIsThere(archive)) return "";
  return " The older " + FileName(archive) + " was left as it was.";
}

std::string Plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// One line (and, for a failure, its reasons below it) per archive.
void DescribeArchive(const ArchiveReport& archive, std::vector<std::string>& lines,
                     std::size_t& problemsShown, std::size_t maxProblems,
                     std::size_t& problemsHidden) {
  const std::string name = FileName(archive);
  switch (archive.status) {
    case Status::kWritten:
      lines.push_back(name + ": written, " + Plural(archive.fileCount, "file", "files") + ", " +
                      Plural(archive.bytesOut, "byte", "bytes") + ".");
      return;
    case Status::kSkipped:
      lines.push_back(name + ": not written, " +
                      (archive.type == ArchiveType::kStored
                           ? "no .MPD or .BNK file in the list."
                           : "no file in the list other than .MPD and .BNK files.") +
                      KeptOlderFile(archive));
      return;
    case Status::kCancelled:
      lines.push_back(name + ": not written, the build was cancelled." + KeptOlderFile(archive));
      return;
    case Status::kFailed:
      lines.push_back(name + ": not written." + KeptOlderFile(archive));
      for (const Problem& problem : archive.problems) {
        if (problemsShown < maxProblems) {
          lines.push_back("  " + problem.Describe());
          ++problemsShown;
        } else {
          ++problemsHidden;
        }
      }
      return;
  }
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

}  // namespace

ShellMessage DescribeBuildEnd(const BuildReport& report, std::size_t maxProblems) {
  const auto has = [&](Status status) {
    return std::any_of(report.archives.begin(), report.archives.end(),
                       [&](const ArchiveReport& archive) { return archive.status == status; });
  };
  if (std::all_of(report.archives.begin(), report.archives.end(), [](const ArchiveReport& archive) {
        return archive.status == Status::kSkipped;
      })) {
    return {std::string(kEmptyListMessage), std::string(kErrorCaption)};
  }

  std::vector<std::string> lines;
  const bool cancelled = has(Status::kCancelled);
  if (cancelled) {
    lines.push_back(has(Status::kWritten) ? "The build was cancelled."
                                          : "The build was cancelled; no archive was replaced.");
  } else if (has(Status::kFailed)) {
    lines.push_back("Not every archive could be written.");
  } else {
    lines.emplace_back(kCreatedMessage);
  }
  std::size_t shown = 0, hidden = 0;
  for (const ArchiveReport& archive : report.archives) {
    DescribeArchive(archive, lines, shown, maxProblems, hidden);
  }
  if (hidden > 0) lines.push_back("  ... and " + std::to_string(hidden) + " more");
  return {Joined(lines), std::string(report.ok() ? kSuccessCaption : kErrorCaption)};
}

std::string DescribeUnpackableFiles(const std::vector<Problem>& problems, std::size_t maxShown) {
  std::vector<std::string> lines{"These files cannot be packed:"};
  for (std::size_t i = 0; i < problems.size() && i < maxShown; ++i) {
    lines.push_back(problems[i].Describe());
  }
  if (problems.size() > maxShown) {
    lines.push_back("... and " + std::to_string(problems.size() - maxShown) + " more");
  }
  return Joined(lines);
}

}  // namespace sdf
