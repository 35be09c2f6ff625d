// `sdf pack`: the desktop program's packing from the command line. The paths given go through
// the same list rules as items dropped on the window; then the build writes NAME0.SDF and
// NAME1.SDF, or with --output one archive of the chosen type.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "builder/build_archives.h"
#include "builder/file_list.h"
#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/interrupt.h"
#include "platform/path_text.h"
#include "platform/printable_name.h"
#include "tools/sdf/archive_paths.h"
#include "tools/sdf/command_words.h"
#include "tools/sdf/commands.h"
#include "tools/sdf/console.h"
#include "tools/sdf/entry_pattern.h"
#include "tools/sdf/progress_line.h"

namespace sdf::cli {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

struct PackOptions {
  std::string name;                    // with --output, the first PATH
  std::vector<std::string> paths;
  std::string base;                    // -C: the base directory, empty for the current one
  std::vector<std::string> excludes;
  std::string listFile;
  bool nullSeparated = false;
  std::string output;
  int type = 6;
  unsigned jobs = 0;
  bool verbose = false;
  bool quiet = false;
  bool noReuse = false;
  bool force = false;
};

// The paths of a list file ('-' for standard input): one per line, blank lines skipped, or
// with -0 separated by NUL bytes as find -print0 and xargs -0 write them. Nullopt with the
// reason when it cannot be read.
std::optional<std::vector<fs::path>> ReadPathList(const PackOptions& options,
                                                  std::string& reason) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (options.listFile != "-") {
    file.open(PathFromUtf8(options.listFile), std::ios::binary);
    if (!file) {
      reason = "cannot read the list of paths";
      return std::nullopt;
    }
    in = &file;
  }
  const std::string text{std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>()};
  if (in->bad()) {
    reason = "cannot read the list of paths";
    return std::nullopt;
  }
  const char separator = options.nullSeparated ? '\0' : '\n';
  if (!options.nullSeparated && text.find('\0') != std::string::npos) {
    // Read by lines, such a list would come out as one long path that names nothing.
    reason = "the list holds NUL bytes, as find -print0 writes: add -0 (--null) to read it so";
    return std::nullopt;
  }
  std::vector<fs::path> paths;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find(separator, at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    if (!options.nullSeparated && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) paths.push_back(PathFromUtf8(line));
    at = end + 1;
  }
  return paths;
}

// What is wrong with `name` as an archive NAME, with what was probably meant; nullopt when it
// is fine. Each of these names came, in real use, from a NAME left out: the first PATH, an
// option or a pattern that matched nothing was taken for it, and the whole directory was
// packed under a name nobody wanted.
std::optional<std::string> NameMistake(const std::string& name, const std::string& base) {
  const std::string shown = ShellWord(name);
  if (name.empty()) return "the archive NAME is empty";
  if (name.front() == '-') {
    return "not an archive NAME: it begins with '-', as an option does; the NAME comes first, "
           "as in: sdf pack Game " + shown;
  }
  if (HoldsGlobCharacter(name)) {
    return "not an archive NAME: it holds a pattern character (a pattern that matched "
           "nothing, or a NAME left out?); the NAME comes first, as in: sdf pack Game " +
           shown;
  }
  for (const char* suffix : {"0.SDF", "1.SDF", ".SDF"}) {
    if (!EndsWithIgnoreCaseAscii(name, suffix)) continue;
    const std::string stem = name.substr(0, name.size() - std::string_view(suffix).size());
    return "not an archive NAME: 0.SDF and 1.SDF are added to the NAME; did you mean: sdf pack " +
           (stem.empty() ? std::string("Game") : ShellWord(stem)) + "?";
  }
  if (name.find_first_of(kSeparators) == std::string::npos) return std::nullopt;
  // NAME with a directory writes the archives there; that directory must exist and the NAME
  // must not be a file or directory of its own, which is a PATH taken for the NAME.
  const fs::path path = (base.empty() ? fs::path() : PathFromUtf8(base)) / PathFromUtf8(name);
  std::error_code error;
  if (PathExists(path, error)) {
    return "not an archive NAME: it is an existing " +
           std::string(IsDirectory(path, error) ? "directory" : "file") +
           ", a PATH to pack; the NAME comes first, as in: sdf pack Game " + shown;
  }
  const fs::path directory = path.parent_path();
  if (!directory.empty() && !IsDirectory(directory, error)) {
    return "not an archive NAME: " + ShellWord(Utf8FromPath(directory)) +
           " is not a directory; a NAME with a directory writes the archives into it";
  }
  return std::nullopt;
}

std::string DisplayName(const fs::path& archive, const fs::path& baseDir) {
  fs::path relative = archive.lexically_relative(baseDir);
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
    WriteText(stderr, shown);
  });
}

std::string Count(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What the build took from the archive it replaced: "reused 7802 of 7805 files, 309132544
// bytes". Plain numbers, as in the line above it, so that a script reads both alike.
std::string ReuseLine(const ArchiveReport& archive) {
  std::string line = "reused " + std::to_string(archive.filesReused) + " of " +
                     Count(archive.fileCount, "file", "files") + ", " +
                     Count(archive.bytesReused, "byte", "bytes");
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
  PrintError(name, "reused " + std::to_string(archive.filesVouched) +
                       " files on the rebuild index's word (not read), " +
                       std::to_string(archive.filesReused - archive.filesVouched) +
                       " proven by inflating and comparing");
}

// One line per archive on stdout (none under --quiet); its problems on stderr. True when the
// archive is fine.
bool PrintArchiveReport(const ArchiveReport& archive, const std::string& label, bool secondClass,
                        bool quiet) {
  const std::string name = PrintableName(label);
  switch (archive.status) {
    case ArchiveReport::Status::kWritten: {
      if (quiet) return true;
      if (archive.upToDate) {
        sdf::PrintText(stdout, "%s: up to date, %s, %llu bytes stored (nothing written)\n",
                       name.c_str(), Count(archive.fileCount, "file", "files").c_str(),
                       static_cast<unsigned long long>(archive.bytesOut));
        return true;
      }
      const double ratio =
          archive.bytesIn ? 100.0 * double(archive.bytesOut) / double(archive.bytesIn) : 100.0;
      sdf::PrintText(stdout, "%s: %s, %llu bytes in, %llu bytes stored (%.1f%%)\n", name.c_str(),
                     Count(archive.fileCount, "file", "files").c_str(),
                     static_cast<unsigned long long>(archive.bytesIn),
                     static_cast<unsigned long long>(archive.bytesOut), ratio);
      if (archive.reuseOffered && archive.previous.found) {
        sdf::PrintText(stdout, "%s: %s\n", name.c_str(), ReuseLine(archive).c_str());
      }
      return true;
    }
    case ArchiveReport::Status::kSkipped:
      if (quiet) return true;
      sdf::PrintText(stdout, "%s: skipped, %s\n", name.c_str(),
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

// Leaves out the entries that an --exclude pattern matches; how many went.
std::size_t ApplyExcludes(FileList& list, const std::vector<std::string>& patterns) {
  if (patterns.empty()) return 0;
  std::vector<std::size_t> excluded;
  const std::vector<std::string>& entries = list.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (const std::string& pattern : patterns) {
      if (PatternExcludes(pattern, entries[i])) {
        excluded.push_back(i);
        break;
      }
    }
  }
  list.DeleteEntries(excluded);
  return excluded.size();
}

int RunPack(const PackOptions& options) {
  UseTidyInterrupts();
  std::error_code error;
  const std::optional<fs::path> current = CurrentDirectory(error);
  if (!current) {
    PrintError("", "cannot read the current directory (" + error.message() + ")");
    return kExitFailed;
  }
  const fs::path& currentDir = *current;
  const fs::path baseDir = options.base.empty() ? currentDir : currentDir / PathFromUtf8(options.base);
  if (!options.base.empty() && !IsDirectory(baseDir, error)) {
    PrintError(ShownPath(options.base),
               error ? "cannot use it as the base directory (" + error.message() + ")"
                     : std::string("cannot use it as the base directory (not a directory)"));
    return kExitFailed;
  }

  std::vector<std::string> paths = options.paths;
  std::string archiveName;
  if (!options.output.empty()) {
    if (!options.name.empty()) paths.insert(paths.begin(), options.name);
  } else {
    if (options.name.empty()) {
      PrintError("", "pack needs an archive NAME, or --output FILE: sdf pack NAME [PATH...]");
      return kExitUsage;
    }
    archiveName = options.name;
    if (auto mistake = NameMistake(archiveName, options.base)) {
      PrintError(PrintableName(archiveName), *mistake);
      return kExitUsage;
    }
  }

  FileList list(baseDir);
  std::vector<fs::path> items;
  for (const std::string& path : paths) items.push_back(PathFromUtf8(path));
  const bool wholeBase = options.listFile.empty() && items.empty();
  if (!options.listFile.empty()) {
    std::string reason;
    auto listed = ReadPathList(options, reason);
    if (!listed) {
      PrintError(PrintableName(options.listFile), reason);
      return kExitFailed;
    }
    items.insert(items.end(), listed->begin(), listed->end());
  } else if (wholeBase) {
    items.push_back(baseDir);
  }
  if (wholeBase && !options.quiet) {
    sdf::PrintText(stdout, "no PATH given: packing the whole base directory %s\n",
                   PrintableName(Utf8FromPath(list.baseDir())).c_str());
    std::fflush(stdout);
  }
  const ListChange change = list.AddDroppedItems(items);
  for (const Problem& problem : change.refused) PrintProblem(problem);
  for (const CaseVariant& variant : change.caseVariants) {
    PrintProblem({variant.path, CaseVariantReason(variant)});
  }
  const std::size_t excluded = ApplyExcludes(list, options.excludes);

  BuildOptions buildOptions;
  buildOptions.jobs = options.jobs;
  buildOptions.reusePrevious = !options.noReuse;
  buildOptions.replaceAnyFile = options.force;
  if (options.verbose) buildOptions.debug = EscapedStderr();
  ProgressLine progressLine(!options.quiet);
  std::vector<std::string> labels;
  buildOptions.progress = [&](std::size_t archive, const WriteProgress& progress) {
    progressLine.Update(labels.at(archive), progress);
  };

  std::vector<ArchiveReport> archives;
  if (!options.output.empty()) {
    labels = {options.output};
    archives.push_back(BuildArchive(currentDir / PathFromUtf8(options.output),
                                    static_cast<ArchiveType>(options.type), list.entries(),
                                    baseDir, buildOptions));
  } else {
    // The archives go into the base directory; the labels name them as seen from here.
    const fs::path prefix = options.base.empty() ? fs::path() : PathFromUtf8(options.base);
    const std::string base = ArchiveBaseName(archiveName);
    labels = {Utf8FromPath(prefix / PathFromUtf8(base + "0.SDF")),
              Utf8FromPath(prefix / PathFromUtf8(base + "1.SDF"))};
    archives = BuildArchives(archiveName, list.entries(), baseDir, buildOptions).archives;
  }
  progressLine.Clear();

  // A case variant is a file the user named that the archive does not hold.
  bool ok = change.refused.empty() && change.caseVariants.empty();
  if (list.size() == 0) {
    std::fflush(stdout);
    PrintError("", excluded ? "nothing to pack: --exclude left out every file listed"
                            : "nothing to pack: no files were listed");
  }
  for (std::size_t i = 0; i < archives.size(); ++i) {
    const std::string name =
        options.output.empty() ? labels[i] : DisplayName(archives[i].path, currentDir);
    if (options.verbose) {
      PrintReuseDetails(archives[i], name);
      PrintIndexDetails(archives[i], name);
    }
    ok = PrintArchiveReport(archives[i], name, i == 1, options.quiet) && ok;
  }
  return ok ? kExitOk : kExitFailed;
}

}  // namespace

void AddPackCommand(CLI::App& app, Runner& run) {
  auto options = std::make_shared<PackOptions>();
  CLI::App* pack = app.add_subcommand(
      "pack",
      "Pack files into NAME0.SDF (compressed and scrambled) and NAME1.SDF (the .MPD and .BNK "
      "files, stored), written into the base directory (the current directory, or -C DIR). "
      "Each PATH is a file or a directory inside the base directory, relative to it; with no "
      "PATH and no --files-from, pack takes the whole base directory and says so.\n"
      "\n"
      "Examples:\n"
      "  sdf pack Game                  this directory into Game0.SDF and Game1.SDF\n"
      "  sdf pack Game Maps readme.txt  only Maps/ and readme.txt\n"
      "  sdf pack -C data --exclude '*.bak' Game\n"
      "                                 data/ without its .bak files\n"
      "  find Maps -name '*.map' -print0 | sdf pack -0 --files-from - Game\n"
      "                                 the files that find lists\n"
      "  sdf pack --type 1 --output Stored.SDF Maps\n"
      "                                 one stored archive, without the split by class");
  pack->add_option("NAME", options->name,
                   "the archive name: NAME0.SDF and NAME1.SDF are written (with --output, the "
                   "first PATH)")
      ->type_name("");
  pack->add_option("PATH", options->paths,
                   "files and directories to pack; put -- before a PATH that begins with '-'")
      ->type_name("");
  pack->add_option("-C,--base", options->base,
                   "the base directory: PATHs, listed paths and the archives are taken "
                   "relative to DIR instead of the current directory (--output stays relative "
                   "to the current directory)")
      ->type_name("DIR");
  pack->add_option("--exclude", options->excludes,
                   "leave out list entries that match GLOB (* ? [...], letter case ignored, "
                   "as in the archive); a directory's name leaves out all below it, a GLOB "
                   "without '/' also matches any one name. Repeatable")
      ->type_name("GLOB")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);  // one GLOB per --exclude: the NAME after it stays the NAME
  pack->add_option("-T,--files-from,--list", options->listFile,
                   "read the paths to pack from FILE ('-' for standard input), one per line")
      ->type_name("FILE");
  pack->add_flag("-0,--null", options->nullSeparated,
                 "the paths of --files-from are separated by NUL bytes (find -print0)");
  auto* output = pack->add_option("-o,--output", options->output,
                                  "write one archive FILE of --type, without the split by class")
                     ->type_name("FILE");
  pack->add_option("-t,--type", options->type,
                   "archive type for --output: 1 stored, 2 scrambled, 4 compressed, "
                   "6 compressed and scrambled")
      ->type_name("TYPE")
      ->check(CLI::IsMember({1, 2, 4, 6}))
      ->needs(output)
      ->default_val(6);
  pack->add_option("-j,--jobs", options->jobs, "encoding threads (default: one per core)")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber);
  pack->add_flag("--no-reuse", options->noReuse,
                 "compress every file again instead of taking the blocks of unchanged files from "
                 "the archive being replaced (the result is the same bytes either way)");
  pack->add_flag("-q,--quiet", options->quiet,
                 "print only problems: no report lines, no progress line");
  pack->add_flag("--force", options->force,
                 "replace the output files even when they are not SDF archives (by default only "
                 "an archive or an empty file is replaced)");
  pack->add_flag("-v,--verbose", options->verbose,
                 "print the writer's diagnostics and what was reused on stderr");
  pack->callback([options, &run] {
    run = [options] {
      // The command's guard; each archive of the build has its own (BuildArchive).
      int status = kExitFailed;
      RunGuarded(options->output.empty() ? options->name : options->output, {}, "pack",
                 [&] { status = RunPack(*options); });
      return status;
    };
  });
}

}  // namespace sdf::cli
