// `sdf list`: shows an archive's tree, each file with its stored and original size, under a
// header line with the archive's kind (layout A: its type; layout B: its settings) and the
// counts. Both layouts print the same columns, so a script reads either the same way.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/sdf/archive_paths.h"
#include "tools/sdf/commands.h"
#include "tools/sdf/console.h"
#include "tools/sdf/entry_source.h"
#include "tools/sdf/layout_b_archive.h"

namespace sdf::cli {
namespace {

std::string Count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

struct ListOptions {
  std::string archive;
  LayoutBOptions layoutB;
};

// The sizes of one entry; its name comes from a second walk over the entries, so that a
// deep tree costs no indented copy of every name.
struct Row {
  bool isDirectory = false;
  std::uint32_t depth = 0;
  std::string stored;    // empty for a directory
  std::string original;  // empty for a directory, "?" when it cannot be read
};

struct Widths {
  int stored = 6, original = 8;  // the column titles
};

// "ARCHIVE: KIND, N files, M directories, S bytes" and the column titles; the widths that
// align the rows under them.
Widths PrintHeader(const std::string& archive, std::string_view kind, const std::vector<Row>& rows,
                   std::uint64_t totalSize) {
  Widths widths;
  std::size_t files = 0;
  for (const Row& row : rows) {
    widths.stored = std::max(widths.stored, int(row.stored.size()));
    widths.original = std::max(widths.original, int(row.original.size()));
    if (!row.isDirectory) ++files;
  }
  std::printf("%s: %.*s, %s, %s, %llu bytes\n", PrintableName(archive).c_str(), int(kind.size()),
              kind.data(), Count(files, "file", "files").c_str(),
              Count(rows.size() - files, "directory", "directories").c_str(),
              static_cast<unsigned long long>(totalSize));
  std::printf("%*s  %*s  %s\n", widths.stored, "stored", widths.original, "original", "name");
  return widths;
}

// Deeper rows are indented as this deep and show their depth in brackets: an archive nested
// thousands of levels deep would otherwise print the square of its depth in spaces.
constexpr std::uint32_t kMaxIndentedDepth = 64;

// One row: the sizes, the name indented by its depth, directories with a trailing '/'.
void PrintRow(const Widths& widths, const Row& row, std::string_view name) {
  static const std::string indent(2 * kMaxIndentedDepth, ' ');
  std::printf("%*s  %*s  %.*s", widths.stored, row.stored.c_str(), widths.original,
              row.original.c_str(), int(2 * std::min(row.depth, kMaxIndentedDepth)),
              indent.c_str());
  if (row.depth > kMaxIndentedDepth) std::printf("[%u] ", static_cast<unsigned>(row.depth));
  const std::string shown = PrintableName(name);
  std::printf("%s%s\n", shown.c_str(), row.isDirectory ? "/" : "");
}

// Stored and original size come from the first walk, the names from a second one.
int List(const ListOptions& options) {
  auto source = OpenEntrySourceOrReport(options.archive, options.layoutB);
  if (!source) return kExitFailed;
  bool ok = true;
  std::vector<Row> rows;
  rows.reserve(source->EntryCount());
  source->ForEachEntry([&](const SourceEntry& entry) {
    Row row{entry.isDirectory, entry.depth, {}, {}};
    if (!entry.isDirectory) {
      row.stored = std::to_string(entry.storedSize);
      std::string reason;
      const auto original = source->OriginalSize(entry, reason);
      row.original = original ? std::to_string(*original) : "?";
      if (!original) {
        ReportEntry(options.archive, entry.path, reason);
        ok = false;
      }
    }
    rows.push_back(std::move(row));
  });
  const Widths widths = PrintHeader(options.archive, source->Kind(), rows, source->TotalSize());
  std::size_t at = 0;
  source->ForEachEntry([&](const SourceEntry& entry) { PrintRow(widths, rows[at++], entry.name); });
  if (auto problem = source->Problem()) {
    std::fflush(stdout);  // the error line follows what was read, also on a shared terminal
    PrintError(PrintableName(options.archive), *problem);
    ok = false;
  }
  return ok ? kExitOk : kExitFailed;
}

int RunList(const ListOptions& options) {
  int status = kExitFailed;
  RunGuarded(options.archive, {}, "list the archive", [&] { status = List(options); });
  return status;
}

}  // namespace

void AddListCommand(CLI::App& app, Runner& run) {
  auto options = std::make_shared<ListOptions>();
  CLI::App* list = app.add_subcommand(
      "list",
      "List an archive's tree: every file with its stored and original size in bytes. Names "
      "are indented by their depth; rows deeper than 64 levels show their depth in brackets.");
  list->add_option("ARCHIVE", options->archive, "the SDF archive to list")
      ->required()
      ->type_name("FILE");
  AddLayoutBOptions(*list, options->layoutB);
  list->callback([options, &run] { run = [options] { return RunList(*options); }; });
}

}  // namespace sdf::cli
