// Reading layout B archives for the tools: the options, the keys' spelling, opening and walking.
#include "tools/sdf/layout_b_archive.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <cstdio>
#include <system_error>
#include <utility>

#include "filelayer/sdf_records.h"
#include "platform/path_text.h"
#include "tools/sdf/archive_paths.h"
#include "tools/sdf/console.h"

namespace sdf::cli {
namespace {

// Turns the layout B options into mount settings, opens a mapped archive with them and gives the
// tools its tree and file data. ParseKey serves twice: KeyCheck calls it while the command line is
// parsed, and Settings calls it again for the numbers. OpenOrReport then maps the file, points the
// archive at the mapped bytes and walks the tree once. ForEachEntry, OverlappingRuns and problem
// work from that stored walk, while ReadFile goes back to the image for the data.
constexpr std::uint32_t kWordKeyMax = 0xFFFFFFFF;
constexpr std::uint32_t kByteKeyMax = 0xFF;

// `digits` is a least width, filled with zeros, not a limit: Hex(0x5A, 8) gives 0x0000005A, and
// with 0 digits 255 gives 0xFF.
std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
  return text;
}

// Rejects a bad key while parsing, so that it is a usage error like any other.
CLI::Validator KeyCheck(std::string what, std::uint32_t max) {
  return CLI::Validator(
      [what = std::move(what), max](std::string& text) -> std::string {
        // CLI11 takes an empty string as acceptance and any other string as the error message.
        if (ParseKey(text, max)) return {};
        return "\"" + PrintableName(text) + "\" is not " + what + " (decimal 0 to " +
               std::to_string(max) + ", or hex 0x0 to " + Hex(max, 0) + ")";
      },
      "", "key");
}

}  // namespace

SdfMountSettings LayoutBOptions::Settings() const {
  SdfMountSettings settings;
  // KeyCheck applied the same limits, so the fallback to 0 matters only without a successful
  // parse. The byte key's limit also keeps the cast below from dropping bits.
  settings.wordKey = ParseKey(wordKey, kWordKeyMax).value_or(0);
  settings.byteKey = static_cast<std::uint8_t>(ParseKey(byteKey, kByteKeyMax).value_or(0));
  settings.extendedLayout = extended;
  return settings;
}

void AddLayoutBOptions(CLI::App& command, LayoutBOptions& options) {
  // CLI11 keeps references to the fields of `options`, so the struct must outlive the parse.
  CLI::Option* layoutB = command.add_flag(
      "--layout-b", options.enabled,
      "read ARCHIVE as a mounted-style archive (layout B), with the settings below");
  CLI::Option* wordKey =
      command.add_option("--word-key", options.wordKey, "layout B: the 32-bit word key")
          ->type_name("KEY")
          ->check(KeyCheck("a 32-bit key", kWordKeyMax));
  CLI::Option* byteKey =
      command.add_option("--byte-key", options.byteKey, "layout B: the 8-bit byte key")
          ->type_name("KEY")
          ->check(KeyCheck("an 8-bit key", kByteKeyMax));
  CLI::Option* extended = command.add_flag(
      "--extended", options.extended,
      "layout B: the archive has the 16-byte header and its units carry the byte key too");
  // The dependencies run both ways: a key alone asks for --layout-b, which in turn asks for both
  // keys. --extended stays optional because nothing needs it.
  for (CLI::Option* setting : {wordKey, byteKey, extended}) setting->needs(layoutB);
  layoutB->needs(wordKey, byteKey);
}

std::optional<std::uint32_t> ParseKey(std::string_view text, std::uint32_t max) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  // from_chars takes no sign, no prefix and no spaces, and reports overflow: what is left
  // to check is that it used every character.
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  // A bare "0x" is empty by now and fails here. The 64-bit value lets 4294967296 parse and then
  // fail against `max` instead of wrapping to 0; for a byte key, 0x100 is 256 and fails against
  // 255.
  if (text.empty() || error != std::errc() || stop != end || value > max) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<LayoutBArchive> LayoutBArchive::OpenOrReport(const std::string& path,
                                                           const SdfMountSettings& settings) {
  std::error_code error;
  auto mapping = MappedFile::Open(PathFromUtf8(path), error);
  if (!mapping) {
    PrintError(PrintableName(path), "cannot open (" + error.message() + ")");
    return std::nullopt;
  }
  LayoutBArchive opened(std::move(*mapping));
  opened.archive_.wordKey = settings.wordKey;
  opened.archive_.byteKey = settings.byteKey;
  opened.archive_.extendedLayout = settings.extendedLayout;
  opened.archive_.isOpen = true;
  // The settings and the image must be in place before WalkTree, which reads through archive_.
  opened.archive_.image = opened.mapping_.bytes();
  opened.walk_ = WalkTree(opened.archive_);
  // Nothing read at all: there is no tree to show or extract, only the reason.
  if (opened.entries().empty() && !opened.complete()) {
    PrintError(PrintableName(path), opened.problem());
    return std::nullopt;
  }
  return opened;
}

std::string LayoutBArchive::Description() const {
  return "layout B (word key " + Hex(archive_.wordKey, 8) + ", byte key " +
         Hex(archive_.byteKey, 2) + (archive_.extendedLayout ? ", extended)" : ", not extended)");
}

std::string LayoutBArchive::problem() const {
  if (complete()) return {};
  // Nothing in the image tells a damaged archive from one read with the wrong settings.
  return walk_.problem + " (the image is damaged, or the keys or --extended are not its own)";
}

std::string OverlapReason(const std::string& otherPath) {
  return "its data overlap those of " + PrintableName(otherPath) +
         " (the image is damaged or made to mislead)";
}

void LayoutBArchive::ForEachEntry(const std::function<void(const LayoutBEntryView&)>& visit) const {
  walk_.ForEachWithPath([&](std::size_t index, const SdfTreeEntry& entry, std::string_view path) {
    // The braces fill LayoutBEntryView by position, so this order must follow the order of its
    // fields.
    visit({index, entry, path, entry.name, entry.depth, entry.isDirectory});
  });
}

std::unordered_map<std::size_t, std::size_t> LayoutBArchive::OverlappingRuns() const {
  std::vector<std::size_t> files;
  for (std::size_t i = 0; i < walk_.entries.size(); ++i) {
    const SdfTreeEntry& entry = walk_.entries[i];
    // An empty file holds no bytes that could overlap another's.
    if (!entry.isDirectory && entry.info.size > 0) files.push_back(i);
  }
  // Widened to 64 bits before the size is added, so that the end does not wrap at 32 bits.
  auto start = [&](std::size_t i) { return std::uint64_t{walk_.entries[i].info.offset}; };
  auto end = [&](std::size_t i) { return start(i) + walk_.entries[i].info.size; };
  // Ordering by start, then end, puts identical runs side by side for the grouping below; the
  // stable sort keeps the lowest index first in each.
  std::stable_sort(files.begin(), files.end(), [&](std::size_t a, std::size_t b) {
    return start(a) != start(b) ? start(a) < start(b) : end(a) < end(b);
  });
  // Files with one start and one length share their run exactly and count as one run, held
  // by the first of them; the run is compared with the one reaching furthest before it in
  // offset order, and when two overlap, every file of both is refused.
  std::unordered_map<std::size_t, std::size_t> overlapping;
  auto refuse = [&](std::span<const std::size_t> run, std::size_t other) {
    // emplace keeps the first partner recorded for a file; later overlaps do not replace it.
    for (std::size_t file : run) overlapping.emplace(file, other);
  };
  std::span<const std::size_t> furthest;
  for (std::size_t first = 0; first < files.size();) {
    std::size_t last = first + 1;
    while (last < files.size() && start(files[last]) == start(files[first]) &&
           end(files[last]) == end(files[first])) {
      ++last;
    }
    const auto run = std::span(files).subspan(first, last - first);
    // Ends are exclusive, so runs that only touch pass. With A at 0-100, B at 50-60 and C at
    // 80-120, B is refused against A and A against B; A still reaches furthest, so C is caught
    // against A too, though it misses B.
    if (!furthest.empty() && start(run[0]) < end(furthest[0])) {
      refuse(run, furthest[0]);
      refuse(furthest, run[0]);
    }
    // A shorter run must not take over here, or a later one inside the longer run would go
    // unnoticed.
    if (furthest.empty() || end(run[0]) > end(furthest[0])) furthest = run;
    first = last;
  }
  return overlapping;
}

bool LayoutBArchive::ReadFile(const SdfTreeEntry& entry, const ByteSink& sink,
                              std::string& reason) const {
  // Checked before the first piece goes out, so a bad range never leaves `sink` with partial data.
  // A read that fails later can.
  if (!DataInImage(archive_, entry.info)) {
    reason = "its data run past the end of the image";
    return false;
  }
  std::vector<std::byte> window(
      std::min<std::size_t>(PackedBlockInflater::kInflateWindow, entry.info.size));
  // The last piece is cut to what remains. An empty file skips the loop and succeeds without a
  // call to `sink`.
  for (std::uint64_t done = 0; done < entry.info.size;) {
    const auto piece = std::span(window).first(
        static_cast<std::size_t>(std::min<std::uint64_t>(window.size(), entry.info.size - done)));
    if (!archive_.ReadAt(piece, static_cast<std::uint32_t>(entry.info.offset + done),
                         SdfReadMode::kByteWise)) {
      reason = "its data cannot be read (the image was cut short while it was read)";
      return false;
    }
    done += piece.size();
    if (!sink(piece)) {
      // Clearing drops any text the caller left in `reason`, since an empty one is how it knows
      // that `sink` stopped the read.
      reason.clear();
      return false;
    }
  }
  return true;
}

}  // namespace sdf::cli
