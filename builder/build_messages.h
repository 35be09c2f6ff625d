// The messages a desktop shell shows, as plain UTF-8 text: the closing message of a build
// (what each archive became, so that a build that wrote nothing never reads as a success) and
// the files refused because an archive could not hold them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/problem.h"
#include "builder/build_archives.h"
#include "builder/file_list.h"

namespace sdf {

inline constexpr std::string_view kCreatedMessage = "SDF(s) created.";
inline constexpr std::string_view kEmptyListMessage = "No files in the list.";
inline constexpr std::string_view kCancelledMessage =
    "The build was cancelled; nothing was replaced.";
inline constexpr std::string_view kSuccessCaption = "Success";
inline constexpr std::string_view kErrorCaption = "Error";

struct ShellMessage {
  std::string text;
  std::string caption;
};

// "SDF(s) created." when an archive was written, then one line for each archive: written,
// not written because its class was empty (naming an older file of its name left as it was),
// or failed, with its problems (at most `maxProblems` lines of them). Caption "Success" when
// the report is ok, else "Error". A cancelled build (which replaces nothing) says only that.
// The same texts as the Qt shell's DescribeBuild.
ShellMessage DescribeBuildEnd(const BuildReport& report, std::size_t maxProblems = 20);

// The "Error" text for files that a way in refused because an archive could not hold them
// (ListChange::beyondLimits), at most `maxShown` of them by name.
std::string DescribeUnpackableFiles(const std::vector<Problem>& problems,
                                    std::size_t maxShown = 20);

// The "Error" text naming the files a way in left out because an entry that differs from
// theirs only in letter case is listed (ListChange::caseVariants), each once however often the
// way in reached it; empty when there are none.
std::string DescribeCaseVariants(const std::vector<CaseVariant>& variants,
                                 std::size_t maxShown = 20);

// The lines added to a closing message for listed files that are gone, with how to take them
// off the list; empty when there are none.
std::string DescribeMissingFiles(const std::vector<std::string>& entries,
                                 std::size_t maxShown = 20);

// A size as the window shows it: "512 bytes", "1.5 KiB", "542 MiB".
std::string DescribeBytes(std::uint64_t bytes);

// How much a list holds, for the window's title: "7,805 files, 542 MiB".
std::string DescribeListSize(std::size_t files, std::uint64_t bytes);

// The progress window's numbers: "12.3 MiB of 542 MiB, about 15 s left". The time left is the
// rate so far carried over the bytes still to come; it is left out until `elapsed` is a second
// and some bytes are done.
std::string DescribeProgressAmounts(std::uint64_t bytesDone, std::uint64_t bytesTotal,
                                    std::chrono::milliseconds elapsed);

// Every message one change to the list asks a shell to show, in order, each an "Error" box:
// the "outside" messages, the files an archive cannot hold, the case variants left out.
std::vector<std::string> ListChangeMessages(const ListChange& change);

}  // namespace sdf
