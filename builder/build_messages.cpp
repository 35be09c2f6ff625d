#include "builder/build_messages.h"

#include <algorithm>
#include <system_error>

namespace sdf {
namespace {

std::string FileName(const ArchiveReport& archive) {
  const std::u8string name = archive.path.filename().u8string();
  return std::string(name.begin(), name.end());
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
  // A cancelled build replaces none of the archives.
  if (report.cancelled) return {std::string(kCancelledMessage), std::string(kErrorCaption)};
  const bool written = std::any_of(
      report.archives.begin(), report.archives.end(),
      [](const ArchiveReport& a) { return a.status == ArchiveReport::Status::kWritten; });
  std::vector<std::string> lines;
  if (written) lines.emplace_back(kCreatedMessage);
  std::size_t shown = 0;
  for (const ArchiveReport& archive : report.archives) {
    const std::string name = FileName(archive);
    switch (archive.status) {
      case ArchiveReport::Status::kWritten:
        lines.push_back(name + (archive.upToDate ? " up to date: " : " written: ") +
                        std::to_string(archive.fileCount) +
                        (archive.fileCount == 1 ? " file, " : " files, ") +
                        std::to_string(archive.bytesOut) + " bytes");
        break;
      case ArchiveReport::Status::kSkipped: {
        std::string line = name + (IsCompressed(archive.type)
                                       ? " not written: no file but .MPD and .BNK files listed"
                                       : " not written: no .MPD or .BNK file listed");
        std::error_code error;
        if (std::filesystem::exists(archive.path, error)) {
          line += "; the older " + name + " was left as it was";
        }
        lines.push_back(std::move(line));
        break;
      }
      case ArchiveReport::Status::kFailed: {
        lines.push_back(name + " was not written:");
        std::size_t hidden = 0;
        for (const Problem& problem : archive.problems) {
          if (shown < maxProblems) {
            lines.push_back("  " + problem.Describe());
            ++shown;
          } else {
            ++hidden;
          }
        }
        if (hidden > 0) lines.push_back("  ... and " + std::to_string(hidden) + " more");
        break;
      }
    }
  }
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

std::string DescribeCaseVariants(const std::vector<CaseVariant>& variants, std::size_t maxShown) {
  if (variants.empty()) return {};
  std::string text =
      "Not added: these names differ only in letter case from files in the list, and an "
      "archive holds one file of a name:";
  for (std::size_t i = 0; i < variants.size() && i < maxShown; ++i) {
    text += "\n" + variants[i].entry + " (listed as " + variants[i].listed + ")";
  }
  if (variants.size() > maxShown) {
    text += "\n... and " + std::to_string(variants.size() - maxShown) + " more";
  }
  return text;
}

std::vector<std::string> ListChangeMessages(const ListChange& change) {
  std::vector<std::string> messages = change.messages;
  if (!change.beyondLimits.empty()) messages.push_back(DescribeUnpackableFiles(change.beyondLimits));
  if (!change.caseVariants.empty()) messages.push_back(DescribeCaseVariants(change.caseVariants));
  return messages;
}

}  // namespace sdf
