// A one-line progress display on stderr for long work (pack, verify, extract): the label, the
// files and bytes done, the share done. It shows only when stderr is a terminal and the work
// has run for a moment, so short runs, pipes and logs stay clean. The line always fits the
// terminal as it is at that moment: the width is asked at every redraw, so after a resize the
// next redraw fits the new width, and a long label loses its middle rather than wrapping (a
// wrapped line cannot be erased by a carriage return and leaves stale rows behind).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "archive/archive_writer.h"

namespace sdf::cli {

// `text` cut to at most `columns` characters (UTF-8 sequences counted as one) by replacing
// its middle with "...", so that both the start and the end of a path stay readable.
std::string TruncateMiddle(std::string_view text, std::size_t columns);

// The line as drawn for a terminal of `columns` columns: at most columns - 1 characters, so
// that the cursor never reaches the last column (where some terminals wrap at once).
// `unit` names what is counted, as {"file", "files"} or {"entry", "entries"}.
struct CountUnit {
  const char* one = "file";
  const char* many = "files";
};
std::string FormatProgressLine(std::string_view label, const WriteProgress& progress,
                               std::size_t columns, CountUnit unit = {});

// What redraws the line: `line` in place of the `shown` characters on the screen now. With
// `escapes`, "\r" and erase-to-end-of-line; without (a console that prints escape sequences as
// text), "\r" and the new line padded with spaces over what is left of the old one.
std::string RedrawLineText(std::string_view line, std::size_t shown, bool escapes);
// What erases a line of `shown` characters, leaving the cursor at its start.
std::string EraseLineText(std::size_t shown, bool escapes);

// Erases the progress line that is shown, if any: every error line calls it first (PrintError),
// so that a problem found midway gets a line of its own; the next redraw brings the progress
// line back below it.
void ClearShownProgressLine();

class ProgressLine {
 public:
  // `wanted` false (under --quiet) never draws.
  explicit ProgressLine(bool wanted = true, CountUnit unit = {});
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Update(std::string_view label, const WriteProgress& progress);
  // Erases the line, if one is shown, before other output.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  CountUnit unit_;
  Clock::duration quietStart_;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
};

// The progress of a walk over an archive's entries (verify, extract): entries and stored bytes
// against the archive's totals.
class EntryProgress {
 public:
  EntryProgress(std::string archive, std::uint64_t entries, std::uint64_t bytes, bool wanted)
      : line_(wanted, {"entry", "entries"}), archive_(std::move(archive)) {
    counts_.filesTotal = entries;
    counts_.bytesTotal = bytes;
  }
  // One entry done, holding `storedBytes` of the archive.
  void Advance(std::uint64_t storedBytes) {
    ++counts_.filesDone;
    counts_.bytesDone = std::min(counts_.bytesDone + storedBytes, counts_.bytesTotal);
    line_.Update(archive_, counts_);
  }
  void Clear() { line_.Clear(); }

 private:
  ProgressLine line_;
  std::string archive_;
  WriteProgress counts_;
};

}  // namespace sdf::cli
