/*
 * Turns the results of a build, a list change or a running job into UTF-8 text for a shell to
 * show. DescribeBuildEnd gathers one or more lines per archive and joins them, while
 * ListChangeMessages strings together the texts for refused files and case variants. The size and
 * progress functions build on DescribeBytes, so sizes read alike in both. Nothing is kept between
 * calls; DescribeBuildEnd alone also looks at the disk, to see whether an older archive is there.
 */
#include "builder/build_messages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <set>
#include <system_error>

#include "platform/file_system.h"

namespace sdf {
namespace {

// Goes through u8string so that the name is UTF-8 whatever the platform's narrow encoding is; the
// char8_t units are then copied one by one into plain chars.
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
  // Counts problem lines over all archives, so maxProblems limits the whole message. With a limit
  // of 20, a first archive with 15 problems leaves room for 5 of the second's.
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
        if (PathExists(archive.path, error)) {
          line += "; the older " + name + " was left as it was";
        }
        lines.push_back(std::move(line));
        break;
      }
      case ArchiveReport::Status::kFailed: {
        lines.push_back(name + " was not written:");
        // Starts again for each archive, so the "more" line tells what was left out of this one:
        // 10 problems with room for 5 end in "... and 5 more".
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
  // The caption follows ok(), not `written`: when one archive is written and the other fails, the
  // text opens with the created message under the "Error" caption.
  return {Joined(lines), std::string(report.ok() ? kSuccessCaption : kErrorCaption)};
}

std::string DescribeUnpackableFiles(const std::vector<Problem>& problems, std::size_t maxShown) {
  std::vector<std::string> lines{"These files cannot be packed:"};
  for (std::size_t i = 0; i < problems.size() && i < maxShown; ++i) {
    lines.push_back(problems[i].Describe());
  }
  // The comparison comes first because the subtraction is unsigned and would wrap for a shorter
  // list.
  if (problems.size() > maxShown) {
    lines.push_back("... and " + std::to_string(problems.size() - maxShown) + " more");
  }
  return Joined(lines);
}

std::string DescribeCaseVariants(const std::vector<CaseVariant>& variants, std::size_t maxShown) {
  if (variants.empty()) return {};
  // One drop may reach a file twice (its directory and the file itself): one line each.
  std::vector<std::string> lines;
  std::set<std::string> seen;
  for (const CaseVariant& variant : variants) {
    std::string line = variant.entry + " (listed as " + variant.listed + ")";
    // The set decides what is new and the vector keeps the order of first sight. insert copies the
    // line, so it can still be moved afterwards; the "more" count below is of these distinct
    // lines.
    if (seen.insert(line).second) lines.push_back(std::move(line));
  }
  std::string text =
      "Not added: these names differ only in letter case from files in the list, and an "
      "archive holds one file of a name:";
  for (std::size_t i = 0; i < lines.size() && i < maxShown; ++i) text += "\n" + lines[i];
  if (lines.size() > maxShown) {
    text += "\n... and " + std::to_string(lines.size() - maxShown) + " more";
  }
  return text;
}

std::string DescribeMissingFiles(const std::vector<std::string>& entries, std::size_t maxShown) {
  if (entries.empty()) return {};
  std::string text = entries.size() == 1 ? "This listed file is gone:" : "These listed files are gone:";
  for (std::size_t i = 0; i < entries.size() && i < maxShown; ++i) text += "\n  " + entries[i];
  if (entries.size() > maxShown) {
    text += "\n  ... and " + std::to_string(entries.size() - maxShown) + " more";
  }
  return text + "\nRemove missing files (Ctrl+R, or the list's context menu) takes gone files off the list.";
}

std::string DescribeBytes(std::uint64_t bytes) {
  std::string size;
  if (bytes < 1024) {
    size = std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  } else {
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Stops at the last unit, so anything beyond TiB stays a larger number of TiB.
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
      value /= 1024;
      ++unit;
    }
    char text[32];
    // One decimal below 10, none from there on: 1536 bytes give "1.5 KiB", 10240 give "10 KiB".
    std::snprintf(text, sizeof(text), value < 10 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
    size = text;
  }
  return size;
}

std::string DescribeListSize(std::size_t files, std::uint64_t bytes) {
  std::string count = std::to_string(files);
  // Works from the right, so an inserted comma never shifts a position still to come: "1234567"
  // becomes "1234,567" at i = 7, then "1,234,567" at i = 4. The i > 3 test keeps a comma from the
  // front and i from wrapping.
  for (std::size_t i = count.size(); i > 3; i -= 3) count.insert(i - 3, ",");
  return count + (files == 1 ? " file, " : " files, ") + DescribeBytes(bytes);
}

std::string DescribeProgressAmounts(std::uint64_t bytesDone, std::uint64_t bytesTotal,
                                    std::chrono::milliseconds elapsed) {
  std::string text = DescribeBytes(bytesDone) + " of " + DescribeBytes(bytesTotal);
  // The rate of the first moments says little; nothing is guessed before a second has passed.
  if (bytesDone == 0 || bytesDone >= bytesTotal || elapsed < std::chrono::seconds(1)) return text;
  // Elapsed seconds times the bytes left over the bytes done: 100 of 400 bytes in 10 s leave 30 s.
  // The return above has ruled out division by zero.
  const double left = static_cast<double>(elapsed.count()) / 1000 *
                      static_cast<double>(bytesTotal - bytesDone) / static_cast<double>(bytesDone);
  const auto seconds = static_cast<std::uint64_t>(std::ceil(left));
  std::string time;
  if (seconds < 60) {
    time = std::to_string(seconds) + " s";
  } else if (seconds < 3600) {
    // Rounds up, so 61 s reads "2 min".
    time = std::to_string((seconds + 59) / 60) + " min";
  } else {
    // Rounded up to whole minutes before the split into hours, so the minutes part stays below 60:
    // 7170 s give 120 minutes, "2 h 0 min".
    const std::uint64_t minutes = (seconds + 59) / 60;
    time = std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
  }
  return text + ", about " + time + " left";
}

std::vector<std::string> ListChangeMessages(const ListChange& change) {
  std::vector<std::string> messages = change.messages;
  if (!change.beyondLimits.empty()) messages.push_back(DescribeUnpackableFiles(change.beyondLimits));
  if (!change.caseVariants.empty()) messages.push_back(DescribeCaseVariants(change.caseVariants));
  return messages;
}

}  // namespace sdf
