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
  LayoutBOptions layoutB;
};

struct Row {
  bool isDirectory = false;
  std::string stored;    // empty for a directory
  std::string original;  // empty for a directory, "?" when it cannot be read
  std::string name;      // indented, directories with a trailing '/'
};

// A row with the entry's name in place and no sizes yet.
Row NameRow(std::uint32_t depth, std::string_view name, bool isDirectory) {
  Row row;
  row.isDirectory = isDirectory;
  row.name = std::string(2 * std::size_t{depth}, ' ') + PrintableName(name);
  if (isDirectory) row.name += '/';
  return row;
}

// "ARCHIVE: KIND, N files, M directories, S bytes", the column titles, and the rows aligned
// under them.
void PrintListing(const std::string& archive, std::string_view kind, const std::vector<Row>& rows,
                  std::uint64_t totalSize) {
  std::size_t storedWidth = 6, originalWidth = 8;  // the column titles
  std::size_t files = 0;
  for (const Row& row : rows) {
    storedWidth = std::max(storedWidth, row.stored.size());
    originalWidth = std::max(originalWidth, row.original.size());
    if (!row.isDirectory) ++files;
  }
  std::printf("%s: %.*s, %s, %s, %llu bytes\n", PrintableName(archive).c_str(), int(kind.size()),
              kind.data(), Count(files, "file", "files").c_str(),
              Count(rows.size() - files, "directory", "directories").c_str(),
              static_cast<unsigned long long>(totalSize));
  std::printf("%*s  %*s  %s\n", int(storedWidth), "stored", int(originalWidth), "original", "name");
  for (const Row& row : rows) {
    std::printf("%*s  %*s  %s\n", int(storedWidth), row.stored.c_str(), int(originalWidth),
                row.original.c_str(), row.name.c_str());
  }
}

int ListLayoutA(const std::string& archive) {
  auto reader = OpenArchiveOrReport(archive);
  if (!reader) return kExitFailed;

  bool ok = true;
  std::vector<Row> rows;
  for (const ArchiveEntry& entry : reader->entries()) {
    Row row = NameRow(entry.depth, entry.name, entry.isDirectory);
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
  }
  const auto type = reader->type();
  const std::string kind = "type " + std::to_string(static_cast<unsigned>(type)) + " (" +
                           std::string(TypeMeaning(type)) + ")";
  PrintListing(archive, kind, rows, reader->totalSize());
  return ok ? kExitOk : kExitFailed;
}

// Layout B stores file data as they are (only scrambled), so stored and original size agree.
int ListLayoutB(const std::string& archive, const LayoutBOptions& options) {
  auto opened = LayoutBArchive::OpenOrReport(archive, options.Settings());
  if (!opened) return kExitFailed;
  std::vector<Row> rows;
  for (const SdfTreeEntry& entry : opened->entries()) {
    Row row = NameRow(entry.depth, entry.name, entry.isDirectory);
    if (!entry.isDirectory) row.stored = row.original = std::to_string(entry.info.size);
    rows.push_back(std::move(row));
  }
  PrintListing(archive, opened->Description(), rows, opened->imageSize());
  if (opened->complete()) return kExitOk;
  std::fflush(stdout);  // the error line follows what was read, also on a shared terminal
  PrintError(PrintableName(archive), opened->problem());
  return kExitFailed;
}

int RunList(const ListOptions& options) {
  return options.layoutB.enabled ? ListLayoutB(options.archive, options.layoutB)
                                 : ListLayoutA(options.archive);
}

}  // namespace

void AddListCommand(CLI::App& app, Runner& run) {
  auto options = std::make_shared<ListOptions>();
  CLI::App* list = app.add_subcommand(
      "list", "List an archive's tree: every file with its stored and original size in bytes.");
  list->add_option("ARCHIVE", options->archive, "the SDF archive to list")
      ->required()
      ->type_name("FILE");
  AddLayoutBOptions(*list, options->layoutB);
  list->callback([options, &run] { run = [options] { return RunList(*options); }; });
}

}  // namespace sdf::cli
