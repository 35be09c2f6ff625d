// `sdf pack`: the desktop program's packing from the command line. The paths given go through
// the same list rules as items dropped on the window; then the build writes NAME0.SDF and
// NAME1.SDF, or with --output one archive of the chosen type.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "builder/build_archives.h"
#include "builder/file_list.h"
#include "platform/printable_name.h"
#include "platform/path_text.h"
#include "tools/sdf/commands.h"
#include "tools/sdf/console.h"
#include "tools/sdf/progress_line.h"

namespace sdf::cli {
namespace {

struct PackOptions {
  std::vector<std::string> arguments;  // NAME then PATHs, or only PATHs with --output
  std::string listFile;
  std::string output;
  int type = 6;
  unsigned jobs = 0;
  bool verbose = false;
  bool noReuse = false;
};

// The paths of a list file, one per line ('-' for standard input); blank lines are skipped.
std::optional<std::vector<std::filesystem::path>> ReadPathList(const std::string& listFile) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (listFile != "-") {
    file.open(PathFromUtf8(listFile));
    if (!file) return std::nullopt;
    in = &file;
  }
  std::vector<std::filesystem::path> paths;
  for (std::string line; std::getline(*in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) paths.push_back(PathFromUtf8(line));
  }
  if (in->bad()) return std::nullopt;
  return paths;
}

std::string DisplayName(const std::filesystem::path& archive, const std::filesystem::path& baseDir) {
  std::filesystem::path relative = archive.lexically_relative(baseDir);
  if (relative.empty() || *relative.begin() == "..") return Utf8FromPath(archive);
  return Utf8FromPath(relative);
}

// Names come from the file system and the command line: escaped, so that none can drive the
// terminal or fake a report line. The reasons may quote names too.
void PrintProblem(const Problem& problem) {
  PrintError(PrintableName(problem.path), PrintableName(problem.reason));
}

// The writer's diagnostics under --verbose, their file names escaped like every other name.
DebugOutput EscapedStderr() {
  return DebugOutput([](std::string_view line) {
    const bool lineFeed = !line.empty() && line.back() == '\n';
    if (lineFeed) line.remove_suffix(1);
    const std::string shown = PrintableName(line) + (lineFeed ? "\n" : "");
    std::fputs(shown.c_str(), stderr);
  });
}

// 7805 as "7,805".
std::string WithThousands(std::uint64_t value) {
  std::string digits = std::to_string(value);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// Decimal megabytes, as "309 MB"; one decimal below 10 MB.
std::string Megabytes(std::uint64_t bytes) {
  char text[32];
  const double mb = double(bytes) / 1e6;
  std::snprintf(text, sizeof text, mb < 10 ? "%.1f MB" : "%.0f MB", mb);
  return text;
}

// What the build took from the archive it replaced: "reused 7,802 of 7,805 files, 309 MB".
std::string ReuseLine(const ArchiveReport& archive) {
  std::string line = "reused " + WithThousands(archive.filesReused) + " of " +
                     WithThousands(archive.fileCount) + " files, " + Megabytes(archive.bytesReused);
  if (archive.previous.blocks == 0)
    line += " (previous archive not used: " + archive.previous.note + ")";
  return line;
}

// Under --verbose, on stderr: what came of the previous archive before the end report. In the
// form of every other line there ("sdf: NAME: ..."), the name and the notes escaped.
void PrintReuseDetails(const ArchiveReport& archive, const std::string& label) {
  if (!archive.reuseOffered) return;
  const PreviousArchiveReport& previous = archive.previous;
  const std::string name = PrintableName(label);
  if (!previous.found) {
    PrintError(name, PrintableName("no previous archive to reuse (" + previous.note + ")"));
    return;
  }
  if (previous.blocks > 0 && !previous.note.empty()) {
    PrintError(name, PrintableName("previous archive used where sound: " + previous.note));
  }
  if (archive.status == ArchiveReport::Status::kWritten && !archive.upToDate) {
    PrintError(name, PrintableName(ReuseLine(archive)));
  }
}

// Under --verbose: on whose word blocks were reused, the rebuild index's (files not read) or
// the inflate-and-compare check's (files read and proven).
void PrintIndexDetails(const ArchiveReport& archive, const std::string& label) {
  const std::string name = PrintableName(label);
  if (!archive.indexUsed) {
    if (!archive.indexNote.empty()) {
      PrintError(name, PrintableName("rebuild index not used: " + archive.indexNote));
    }
    return;
  }
  if (archive.upToDate) {
    PrintError(name, "up to date on the rebuild index's word: every file's status is as recorded");
    return;
  }
  if (archive.status != ArchiveReport::Status::kWritten) return;
  PrintError(name, "reused " + WithThousands(archive.filesVouched) +
                       " files on the rebuild index's word (not read), " +
                       WithThousands(archive.filesReused - archive.filesVouched) +
                       " proven by inflating and comparing");
}

// One line per archive on stdout; its problems on stderr. True when the archive is fine.
bool PrintArchiveReport(const ArchiveReport& archive, const std::string& label, bool secondClass) {
  const std::string name = PrintableName(label);
  switch (archive.status) {
    case ArchiveReport::Status::kWritten: {
      if (archive.upToDate) {
        std::printf("%s: up to date, %u files, %llu bytes stored (nothing written)\n",
                    name.c_str(), archive.fileCount,
                    static_cast<unsigned long long>(archive.bytesOut));
        return true;
      }
      const double ratio =
          archive.bytesIn ? 100.0 * double(archive.bytesOut) / double(archive.bytesIn) : 100.0;
      std::printf("%s: %u files, %llu bytes in, %llu bytes stored (%.1f%%)\n", name.c_str(),
                  archive.fileCount, static_cast<unsigned long long>(archive.bytesIn),
                  static_cast<unsigned long long>(archive.bytesOut), ratio);
      if (archive.reuseOffered && archive.previous.found) {
        std::printf("%s: %s\n", name.c_str(), ReuseLine(archive).c_str());
      }
      return true;
    }
    case ArchiveReport::Status::kSkipped:
      std::printf("%s: skipped, %s\n", name.c_str(),
                  secondClass ? "no .MPD or .BNK files" : "no files other than .MPD and .BNK");
      return true;
    case ArchiveReport::Status::kFailed:
      std::fflush(stdout);
      for (const Problem& problem : archive.problems) PrintProblem(problem);
      PrintError(name, "not written");
      return false;
  }
  return false;
}

int RunPack(const PackOptions& options) {
  std::error_code error;
  const std::filesystem::path baseDir = std::filesystem::current_path(error);
  if (error) {
    PrintError("", "cannot read the current directory (" + error.message() + ")");
    return kExitFailed;
  }

  std::vector<std::string> paths = options.arguments;
  std::string archiveName;
  if (options.output.empty()) {
    if (paths.empty()) {
      PrintError("", "pack needs an archive NAME, or --output FILE (see sdf pack --help)");
      return kExitUsage;
    }
    archiveName = paths.front();
    paths.erase(paths.begin());
  }

  FileList list(baseDir);
  std::vector<std::filesystem::path> items;
  for (const std::string& path : paths) items.push_back(PathFromUtf8(path));
  if (!options.listFile.empty()) {
    auto listed = ReadPathList(options.listFile);
    if (!listed) {
      PrintError(PrintableName(options.listFile), "cannot read the list of paths");
      return kExitFailed;
    }
    items.insert(items.end(), listed->begin(), listed->end());
  } else if (items.empty()) {
    items.push_back(baseDir);
  }
  const ListChange change = list.AddDroppedItems(items);
  for (const Problem& problem : change.refused) PrintProblem(problem);
  for (const CaseVariant& variant : change.caseVariants) {
    PrintProblem({variant.path, CaseVariantReason(variant)});
  }

  BuildOptions buildOptions;
  buildOptions.jobs = options.jobs;
  buildOptions.reusePrevious = !options.noReuse;
  if (options.verbose) buildOptions.debug = EscapedStderr();
  ProgressLine progressLine;
  std::vector<std::string> labels;
  buildOptions.progress = [&](std::size_t archive, const WriteProgress& progress) {
    progressLine.Update(labels.at(archive), progress);
  };

  std::vector<ArchiveReport> archives;
  if (!options.output.empty()) {
    labels = {options.output};
    archives.push_back(BuildArchive(baseDir / PathFromUtf8(options.output), static_cast<ArchiveType>(options.type),
                                    list.entries(), baseDir, buildOptions));
  } else {
    const std::string base = ArchiveBaseName(archiveName);
    labels = {base + "0.SDF", base + "1.SDF"};
    archives = BuildArchives(archiveName, list.entries(), baseDir, buildOptions).archives;
  }
  progressLine.Clear();

  // A case variant is a file the user named that the archive does not hold.
  bool ok = change.refused.empty() && change.caseVariants.empty();
  if (list.size() == 0) std::printf("nothing to pack: no files were listed\n");
  for (std::size_t i = 0; i < archives.size(); ++i) {
    const std::string name = options.output.empty() ? labels[i] : DisplayName(archives[i].path, baseDir);
    if (options.verbose) {
      PrintReuseDetails(archives[i], name);
      PrintIndexDetails(archives[i], name);
    }
    ok = PrintArchiveReport(archives[i], name, i == 1) && ok;
  }
  return ok ? kExitOk : kExitFailed;
}

}  // namespace

void AddPackCommand(CLI::App& app, Runner& run) {
  auto options = std::make_shared<PackOptions>();
  CLI::App* pack = app.add_subcommand(
      "pack",
      "Pack files into NAME0.SDF (compressed and scrambled) and NAME1.SDF (the .MPD and .BNK "
      "files, stored), in the current directory. Each PATH is a file or a directory inside the "
      "current directory; no PATH packs the whole current directory.");
  pack->add_option("NAME PATH", options->arguments,
                   "archive name (a trailing .SDF is dropped), then the files and directories to "
                   "pack; with --output only the paths");
  pack->add_option("--list", options->listFile,
                   "read the paths one per line from FILE ('-' for standard input)")
      ->type_name("FILE");
  auto* output = pack->add_option("-o,--output", options->output,
                                  "write one archive FILE of --type, without the split by class")
                     ->type_name("FILE");
  pack->add_option("-t,--type", options->type,
                   "archive type for --output: 1 stored, 2 scrambled, 4 compressed, "
                   "6 compressed and scrambled")
      ->check(CLI::IsMember({1, 2, 4, 6}))
      ->needs(output)
      ->default_val(6);
  pack->add_option("-j,--jobs", options->jobs, "encoding threads (default: one per core)")
      ->check(CLI::NonNegativeNumber);
  pack->add_flag("--no-reuse", options->noReuse,
                 "compress every file again instead of taking the blocks of unchanged files from "
                 "the archive being replaced (the result is the same bytes either way)");
  pack->add_flag("-v,--verbose", options->verbose,
                 "print the writer's diagnostics and what was reused on stderr");
  pack->callback([options, &run] { run = [options] { return RunPack(*options); }; });
}

}  // namespace sdf::cli
