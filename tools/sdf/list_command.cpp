// `sdf list`: shows an archive's tree, each file with its stored and original size, under a
// header line with the archive's kind (layout A: its type; layout B: its settings) and the
// counts. Both layouts print the same columns, so a script reads either the same way.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/sdf/archive_paths.h"
#include "tools/sdf/commands.h"
#include "tools/sdf/console.h"
#include "tools/sdf/entry_selection.h"
#include "tools/sdf/entry_source.h"
#include "tools/sdf/json_text.h"
#include "tools/sdf/layout_b_archive.h"

namespace sdf::cli {
namespace {

std::string Count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

struct ListOptions {
  std::string archive;
  std::vector<std::string> patterns;  // list only the entries they select
  bool quiet = false;                 // the rows only, without the header line and titles
  bool flat = false;                  // one path per line
  bool json = false;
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
                   std::uint64_t totalSize, bool quiet) {
  Widths widths;
  std::size_t files = 0;
  for (const Row& row : rows) {
    widths.stored = std::max(widths.stored, int(row.stored.size()));
    widths.original = std::max(widths.original, int(row.original.size()));
    if (!row.isDirectory) ++files;
  }
  if (quiet) return widths;
  sdf::PrintText(stdout, "%s: %.*s, %s, %s, %llu bytes\n", ShownPath(archive).c_str(),
                 int(kind.size()), kind.data(), Count(files, "file", "files").c_str(),
                 Count(rows.size() - files, "directory", "directories").c_str(),
                 static_cast<unsigned long long>(totalSize));
  sdf::PrintText(stdout, "%*s  %*s  %s\n", widths.stored, "stored", widths.original, "original",
                 "name");
  return widths;
}

// Deeper rows are indented as this deep and show their depth in brackets: an archive nested
// thousands of levels deep would otherwise print the square of its depth in spaces.
constexpr std::uint32_t kMaxIndentedDepth = 64;

// One row: the sizes, the name indented by its depth, directories with a trailing '/'.
void PrintRow(const Widths& widths, const Row& row, std::string_view name) {
  static const std::string indent(2 * kMaxIndentedDepth, ' ');
  sdf::PrintText(stdout, "%*s  %*s  %.*s", widths.stored, row.stored.c_str(), widths.original,
                 row.original.c_str(), int(2 * std::min(row.depth, kMaxIndentedDepth)),
                 indent.c_str());
  if (row.depth > kMaxIndentedDepth)
    sdf::PrintText(stdout, "[%u] ", static_cast<unsigned>(row.depth));
  const std::string shown = PrintableName(name);
  sdf::PrintText(stdout, "%s%s\n", shown.c_str(), row.isDirectory ? "/" : "");
}

// One entry of --json. The field names are an interface (README, sdf(1)): keep them.
void PrintJsonEntry(const SourceEntry& entry, const Row& row, bool first) {
  sdf::PrintText(stdout, "%s\n  {\"name\": %s, \"type\": \"%s\", ", first ? "" : ",",
                 JsonString(entry.path).c_str(), entry.isDirectory ? "directory" : "file");
  if (entry.isDirectory) {
    sdf::PrintText(stdout, "\"original_size\": null, \"stored_size\": null, \"offset\": null}");
    return;
  }
  sdf::PrintText(stdout, "\"original_size\": %s, \"stored_size\": %s, \"offset\": %llu}",
                 row.original == "?" ? "null" : row.original.c_str(), row.stored.c_str(),
                 static_cast<unsigned long long>(entry.offset));
}

// Stored and original size come from the first walk, the names from a second one.
int List(const ListOptions& options) {
  auto source = OpenEntrySourceOrReport(options.archive, options.layoutB);
  if (!source) return kExitFailed;
  bool ok = true;
  EntrySelection selection(options.patterns);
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
    selection.Visit(entry.path, entry.depth);
  });
  const Widths widths = PrintHeader(options.archive, source->Kind(), rows, source->TotalSize(),
                                    options.quiet || options.flat || options.json);
  if (options.json)
    sdf::PrintText(stdout, "{\"archive\": %s, \"entries\": [", JsonString(options.archive).c_str());
  std::size_t at = 0;
  bool first = true;
  source->ForEachEntry([&](const SourceEntry& entry) {
    const std::size_t index = at++;
    if (options.json) {
      if (selection.Selected(index)) PrintJsonEntry(entry, rows[index], std::exchange(first, false));
    } else if (options.flat) {
      if (selection.Selected(index)) {
        sdf::PrintText(stdout, "%s%s\n", PrintableName(entry.path).c_str(),
                       entry.isDirectory ? "/" : "");
      }
    } else if (selection.Wanted(index)) {
      PrintRow(widths, rows[index], entry.name);
    }
  });
  if (options.json) sdf::PrintText(stdout, "%s]}\n", first ? "" : "\n");
  for (const std::string& pattern : selection.Unmatched()) {
    std::fflush(stdout);
    ReportEntry(options.archive, pattern, "no entry matches");
    ok = false;
  }
  if (auto problem = source->Problem()) {
    std::fflush(stdout);  // the error line follows what was read, also on a shared terminal
    PrintError(ShownPath(options.archive), *problem);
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
      "are indented by their depth; rows deeper than 64 levels show their depth in brackets. "
      "With PATTERNs, only the entries they select and the directories that lead to them.");
  list->add_option("ARCHIVE", options->archive, "the SDF archive to list")
      ->required()
      ->type_name("FILE");
  list->add_option("PATTERN", options->patterns,
                   "list only the entries that match (* ? [...], letter case ignored; a "
                   "directory's name takes all below it); quote it for the shell")
      ->type_name("");
  list->add_flag("-q,--quiet", options->quiet,
                 "print the rows only, without the header line and the column titles");
  auto* flat = list->add_flag("--flat", options->flat,
                              "one entry path per line, directories ending in '/', nothing else "
                              "(as unzip -Z1)");
  list->add_flag("--json", options->json,
                 "one JSON document: {\"archive\", \"entries\": [{\"name\", \"type\" "
                 "(\"file\" or \"directory\"), \"original_size\", \"stored_size\", "
                 "\"offset\"}]}; sizes and offset in bytes, null for a directory")
      ->excludes(flat);
  AddLayoutBOptions(*list, options->layoutB);
  list->callback([options, &run] { run = [options] { return RunList(*options); }; });
}

}  // namespace sdf::cli
