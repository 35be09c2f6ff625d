// `sdf list`: shows an archive's tree, each file with its stored and original size, under a
// header line with the archive type and the counts.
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

struct Row {
  std::string stored;    // empty for a directory
  std::string original;  // empty for a directory, "?" when it cannot be read
  std::string name;      // indented, directories with a trailing '/'
};

int RunList(const std::string& archive) {
  auto reader = OpenArchiveOrReport(archive);
  if (!reader) return kExitFailed;

  bool ok = true;
  std::size_t files = 0;
  std::vector<Row> rows;
  for (const ArchiveEntry& entry : reader->entries()) {
    Row row;
    row.name = std::string(2 * std::size_t{entry.depth}, ' ') + PrintableName(entry.name);
    if (entry.isDirectory) {
      row.name += '/';
    } else {
      ++files;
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

  std::size_t storedWidth = 6, originalWidth = 8;  // the column titles
  for (const Row& row : rows) {
    storedWidth = std::max(storedWidth, row.stored.size());
    originalWidth = std::max(originalWidth, row.original.size());
  }
  const auto type = reader->type();
  std::printf("%s: type %u (%.*s), %s, %s, %u bytes\n", PrintableName(archive).c_str(),
              static_cast<unsigned>(type), int(TypeMeaning(type).size()), TypeMeaning(type).data(),
              Count(files, "file", "files").c_str(),
              Count(rows.size() - files, "directory", "directories").c_str(), reader->totalSize());
  std::printf("%*s  %*s  %s\n", int(storedWidth), "stored", int(originalWidth), "original", "name");
  for (const Row& row : rows) {
    std::printf("%*s  %*s  %s\n", int(storedWidth), row.stored.c_str(), int(originalWidth),
                row.original.c_str(), row.name.c_str());
  }
  return ok ? kExitOk : kExitFailed;
}

}  // namespace

void AddListCommand(CLI::App& app, Runner& run) {
  auto archive = std::make_shared<std::string>();
  CLI::App* list = app.add_subcommand(
      "list", "List an archive's tree: every file with its stored and original size in bytes.");
  list->add_option("ARCHIVE", *archive, "the SDF archive to list")->required()->type_name("FILE");
  list->callback([archive, &run] { run = [archive] { return RunList(*archive); }; });
}

}  // namespace sdf::cli
