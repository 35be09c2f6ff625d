// The closing message of the build command, as a desktop shell shows it: what each archive
// became, in words, so that a build that wrote nothing never reads as a success.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "builder/build_archives.h"

namespace sdf {

inline constexpr std::string_view kCreatedMessage = "SDF(s) created.";
inline constexpr std::string_view kEmptyListMessage = "No files in the list.";
inline constexpr std::string_view kSuccessCaption = "Success";
inline constexpr std::string_view kErrorCaption = "Error";

struct ShellMessage {
  std::string text;
  std::string caption;
};

// "SDF(s) created." with one line per archive when the build wrote what it had to; otherwise
// an "Error" naming every archive that failed or was cancelled (at most `maxProblems` lines of
// reasons) and what became of the others. An archive skipped for want of files names an older
// file of its name that was left as it was.
ShellMessage DescribeBuildEnd(const BuildReport& report, std::size_t maxProblems = 20);

// The "Error" text for files that a way in refused because an archive could not hold them
// (ListChange::beyondLimits), at most `maxShown` of them by name.
std::string DescribeUnpackableFiles(const std::vector<Problem>& problems,
                                    std::size_t maxShown = 20);

}  // namespace sdf
