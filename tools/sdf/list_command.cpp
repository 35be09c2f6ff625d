// `sdf list`: shows an archive's tree, each file with its stored and original size, under a
// header line with the archive's kind (layout A: its type; layout B: its settings) and the
// counts. Both layouts print the same columns, so a script reads either the same way.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "tools/sdf/archive_paths.h"
#include "tools/sdf/commands.h"
#include "tools/sdf/console.h"
#include "tools/sdf/layout_b_archive.h"

namespace sdf::cli {
namespace {

std::string_view TypeMeaning(ArchiveType type) {
  switch (type) {
    case ArchiveType::kStored:
      return "stored";
    case ArchiveType::kScrambled:
      return "scrambled";
    case ArchiveType::kCompressed:
      return "compressed";
    case ArchiveType::kCompressedScrambled:
      return "compressed and scrambled";
  }
  return "unknown";
}

std::string Count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

struct ListOptions {
  std::string archive;
  bool quiet = false;  // the rows only, without the header line and the column titles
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

int ListLayoutA(const std::string& archive, bool quiet) {
  auto reader = OpenArchiveOrReport(archive);
  if (!reader) return kExitFailed;

  bool ok = true;
  std::vector<Row> rows;
  rows.reserve(reader->entryCount());
  reader->ForEachEntry([&](const ArchiveEntryView& entry) {
    Row row{entry.isDirectory, entry.depth, {}, {}};
    if (!entry.isDirectory) {
      row.stored = std::to_string(entry.size);
      std::string error;
      const auto original = reader->OriginalSize(entry, error);
      row.original = original ? std::to_string(*original) : "?";
      if (!original) {
        PrintError(PrintableName(archive), PrintableName(error));
        ok = false;
      }
    }
    rows.push_back(std::move(row));
    return true;
  });
  const auto type = reader->type();
  const std::string kind = "type " + std::to_string(static_cast<unsigned>(type)) + " (" +
                           std::string(TypeMeaning(type)) + ")";
  const Widths widths = PrintHeader(archive, kind, rows, reader->totalSize(), quiet);
  std::size_t at = 0;
  reader->ForEachEntry([&](const ArchiveEntryView& entry) {
    PrintRow(widths, rows[at++], entry.name);
    return true;
  });
  return ok ? kExitOk : kExitFailed;
}

// Layout B stores file data as they are (only scrambled), so stored and original size agree.
int ListLayoutB(const std::string& archive, const LayoutBOptions& options, bool quiet) {
  auto opened = LayoutBArchive::OpenOrReport(archive, options.Settings());
  if (!opened) return kExitFailed;
  std::vector<Row> rows;
  rows.reserve(opened->entries().size());
  for (const SdfTreeEntry& entry : opened->entries()) {
    Row row{entry.isDirectory, entry.depth, {}, {}};
    if (!entry.isDirectory) row.stored = row.original = std::to_string(entry.info.size);
    rows.push_back(std::move(row));
  }
  const Widths widths = PrintHeader(archive, opened->Description(), rows, opened->imageSize(), quiet);
  for (std::size_t i = 0; i < rows.size(); ++i)
    PrintRow(widths, rows[i], opened->entries()[i].name);
  if (opened->complete()) return kExitOk;
  std::fflush(stdout);  // the error line follows what was read, also on a shared terminal
  PrintError(PrintableName(archive), opened->problem());
  return kExitFailed;
}

int RunList(const ListOptions& options) {
  try {
    return options.layoutB.enabled ? ListLayoutB(options.archive, options.layoutB, options.quiet)
                                   : ListLayoutA(options.archive, options.quiet);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    PrintError(PrintableName(options.archive), OutOfMemory("list the archive"));
    return kExitFailed;
  }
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
  list->add_flag("-q,--quiet", options->quiet,
                 "print the rows only, without the header line and the column titles");
  AddLayoutBOptions(*list, options->layoutB);
  list->callback([options, &run] { run = [options] { return RunList(*options); }; });
}

}  // namespace sdf::cli
