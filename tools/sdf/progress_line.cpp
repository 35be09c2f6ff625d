#include "tools/sdf/progress_line.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/console.h"
#include "platform/printable_name.h"

namespace sdf::cli {
namespace {

constexpr auto kQuietStart = std::chrono::milliseconds(500);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
// Below this the counts alone do not fit; the line then shows what does.
constexpr std::size_t kAssumedColumns = 80;

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t CountCharacters(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += IsContinuationByte(c) ? 0 : 1;
  return count;
}

// The byte offset at which the first `characters` characters of `text` end.
std::size_t PrefixBytes(std::string_view text, std::size_t characters) {
  std::size_t at = 0;
  for (; at < text.size(); ++at) {
    if (!IsContinuationByte(text[at]) && characters-- == 0) break;
  }
  return at;
}

// Decimal megabytes, one decimal below 10 MB: "3.4 MB", "309 MB".
std::string Megabytes(std::uint64_t bytes) {
  char text[32];
  const double mb = double(bytes) / 1e6;
  std::snprintf(text, sizeof text, mb < 10 ? "%.1f" : "%.0f", mb);
  return text;
}

// The test suite shows the line at once, to see it in a pseudo-terminal without waiting.
std::chrono::steady_clock::duration QuietStart() {
  if (const char* delay = std::getenv("SDF_PROGRESS_DELAY_MS")) {
    return std::chrono::milliseconds(std::strtoul(delay, nullptr, 10));
  }
  return kQuietStart;
}

// The characters of the line on the screen now, 0 for none. One stderr, so one count for the
// process; the mutex because pack's progress comes from its writing thread.
std::mutex screenMutex;
std::size_t shownCharacters = 0;

bool StderrTakesEscapes() {
  static const bool escapes = EnableTerminalEscapes(stderr);
  return escapes;
}

void EraseLocked() {
  if (shownCharacters == 0) return;
  WriteText(stderr, EraseLineText(shownCharacters, StderrTakesEscapes()));
  std::fflush(stderr);
  shownCharacters = 0;
}

}  // namespace

std::string RedrawLineText(std::string_view line, std::size_t shown, bool escapes) {
  if (escapes) return "\r\033[K" + std::string(line);
  const std::size_t length = CountCharacters(line);
  return "\r" + std::string(line) + std::string(shown > length ? shown - length : 0, ' ');
}

std::string EraseLineText(std::size_t shown, bool escapes) {
  if (escapes) return "\r\033[K";
  return "\r" + std::string(shown, ' ') + "\r";
}

void ClearShownProgressLine() {
  std::lock_guard lock(screenMutex);
  EraseLocked();
}

std::string TruncateMiddle(std::string_view text, std::size_t columns) {
  const std::size_t length = CountCharacters(text);
  if (length <= columns) return std::string(text);
  if (columns <= 3) return std::string(text.substr(0, PrefixBytes(text, columns)));
  const std::size_t kept = columns - 3;
  const std::size_t head = (kept + 1) / 2, tail = kept - head;
  return std::string(text.substr(0, PrefixBytes(text, head))) + "..." +
         std::string(text.substr(PrefixBytes(text, length - tail)));
}

std::string FormatProgressLine(std::string_view label, const WriteProgress& progress,
                               std::size_t columns, CountUnit unit) {
  const double percent =
      progress.bytesTotal ? 100.0 * double(progress.bytesDone) / double(progress.bytesTotal)
                          : 100.0;
  char counts[160];
  std::snprintf(counts, sizeof counts, ": %llu/%llu %s, %s/%s MB, %.0f%%",
                static_cast<unsigned long long>(progress.filesDone),
                static_cast<unsigned long long>(progress.filesTotal),
                progress.filesTotal == 1 ? unit.one : unit.many, Megabytes(progress.bytesDone).c_str(),
                Megabytes(progress.bytesTotal).c_str(), percent);
  const std::size_t room = (columns == 0 ? kAssumedColumns : columns) - 1;
  const std::string_view tail = counts;
  const std::string shown = PrintableName(label);
  // A label of at least 12 characters stays; the counts give way from their end beyond that.
  constexpr std::size_t kLeastLabel = 12;
  if (CountCharacters(shown) + tail.size() <= room) return shown + std::string(tail);
  if (room >= kLeastLabel + tail.size()) {
    return TruncateMiddle(shown, room - tail.size()) + std::string(tail);
  }
  const std::string label12 = TruncateMiddle(shown, std::min(room, kLeastLabel));
  const std::string line = label12 + std::string(tail);
  return line.substr(0, PrefixBytes(line, room));
}

ProgressLine::ProgressLine(bool wanted, CountUnit unit)
    : enabled_(wanted && IsTerminal(stderr)),
      unit_(unit),
      quietStart_(QuietStart()),
      start_(Clock::now()) {}

void ProgressLine::Update(std::string_view label, const WriteProgress& progress) {
  if (!enabled_) return;
  const auto now = Clock::now();
  const bool done = progress.filesDone == progress.filesTotal;
  if (now - start_ < quietStart_ || (now - lastDraw_ < kRedrawEvery && !done)) return;
  lastDraw_ = now;
  const int columns = TerminalColumns(stderr);
  const std::string line =
      FormatProgressLine(label, progress, columns > 1 ? std::size_t(columns) : 0, unit_);
  std::lock_guard lock(screenMutex);
  WriteText(stderr, RedrawLineText(line, shownCharacters, StderrTakesEscapes()));
  std::fflush(stderr);
  // At least one, so that an empty line still counts as shown and is erased.
  shownCharacters = std::max<std::size_t>(CountCharacters(line), 1);
}

void ProgressLine::Clear() {
  if (enabled_) ClearShownProgressLine();
}

}  // namespace sdf::cli
