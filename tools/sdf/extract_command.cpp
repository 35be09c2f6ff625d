// `sdf extract`: writes an archive's files back into a directory tree. Names are checked one
// component at a time and existing symbolic links are never followed, so whatever an archive
// holds, nothing is written outside the target directory. Both layouts go through the same
// writing; they differ only in how the tree is read and how a file's bytes are obtained.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/path_text.h"
#include "platform/replacing_file.h"
#include "tools/sdf/archive_paths.h"
#include "tools/sdf/commands.h"
#include "tools/sdf/console.h"
#include "tools/sdf/layout_b_archive.h"

namespace sdf::cli {
namespace {

namespace fs = std::filesystem;

struct ExtractOptions {
  std::string archive;
  std::string directory = ".";
  LayoutBOptions layoutB;
};

// One entry to extract, whichever layout it was read from. The entries come depth first, each
// directory followed by its contents.
struct EntryToExtract {
  std::string_view path;  // names from the root down, joined with '/'
  std::string_view name;  // own name as stored
  std::uint32_t depth = 0;
  bool isDirectory = false;
};

// A file's bytes, or nullopt with the reason (without the entry's path).
using ReadEntryData = std::function<std::optional<std::vector<std::byte>>(std::string& reason)>;

std::string Shown(const fs::path& path) {
  return PrintableName(Utf8FromPath(path));
}

// Makes sure `path` is a real directory, creating it when missing. nullopt when it is one;
// otherwise why not. A symbolic link is refused even when it leads to a directory: following
// it could put files anywhere.
std::optional<std::string> PrepareDirectory(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) {
    if (fs::create_directory(path, error) || !error) return std::nullopt;
    return "cannot create " + Shown(path) + " (" + error.message() + ")";
  }
  if (error) return "cannot examine " + Shown(path) + " (" + error.message() + ")";
  if (fs::is_symlink(status)) return Shown(path) + " is a symbolic link, not followed";
  if (!fs::is_directory(status)) return Shown(path) + " exists and is not a directory";
  return std::nullopt;
}

// Whether a file may be written at `path`: nothing there yet, or a regular file to replace.
std::optional<std::string> CheckFileTarget(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  if (error) return "cannot examine " + Shown(path) + " (" + error.message() + ")";
  if (fs::is_symlink(status)) return Shown(path) + " is a symbolic link, not followed";
  if (!fs::is_regular_file(status)) return Shown(path) + " exists and is not a regular file";
  return std::nullopt;
}

// Through a temporary file renamed over the target, so a failure leaves no partial file.
std::optional<std::string> WriteWhole(const fs::path& path, std::span<const std::byte> data) {
  std::error_code error;
  auto out = ReplacingFile::Create(path, error);
  if (!out) return "cannot create " + Shown(path) + " (" + error.message() + ")";
  if (!out->file().Write(data, error) || !out->Commit(error)) {
    return "cannot write " + Shown(path) + " (" + error.message() + ")";
  }
  return std::nullopt;
}

class Extractor {
 public:
  explicit Extractor(const ExtractOptions& options)
      : options_(options), dirs_{PathFromUtf8(options.directory)} {}

  // `read` is asked only for a file that is going to be written.
  void Extract(const EntryToExtract& entry, const ReadEntryData& read) {
    dirs_.resize(std::size_t{entry.depth} + 1);
    const std::optional<fs::path> parent = dirs_.back();
    if (entry.isDirectory) dirs_.emplace_back();  // stays empty unless the directory is made
    if (!entry.isDirectory) ++files_;
    if (!parent) return;  // inside a refused directory, which was reported

    if (auto unsafe = UnsafeNameReason(entry.name)) return Refuse(entry, *unsafe + ", refused");
    const fs::path path = *parent / PathFromUtf8(entry.name);
    if (entry.isDirectory) {
      if (auto problem = PrepareDirectory(path)) return Refuse(entry, *problem);
      dirs_.back() = path;
      ++directories_;
      return;
    }
    // Two entries of one name would otherwise overwrite each other without a word.
    if (!written_.insert(Utf8FromPath(path)).second) {
      return Refuse(entry, "appears twice in the archive, the second copy was not extracted");
    }
    if (auto problem = CheckFileTarget(path)) return Refuse(entry, *problem);
    std::string reason;
    auto data = read(reason);
    if (!data) return Refuse(entry, reason);
    if (auto problem = WriteWhole(path, *data)) return Refuse(entry, *problem);
    ++extracted_;
  }

  // A problem of the archive as a whole, such as a tree that could not be read to its end.
  void FailArchive(const std::string& reason) {
    PrintError(PrintableName(options_.archive), reason);
    ++problems_;
  }

  bool Summarize() const {
    const std::string archive = PrintableName(options_.archive);
    const std::string into = PrintableName(options_.directory);
    std::fflush(stderr);
    if (problems_ == 0) {
      std::printf("%s: %zu %s and %zu %s extracted into %s\n", archive.c_str(), extracted_,
                  extracted_ == 1 ? "file" : "files", directories_,
                  directories_ == 1 ? "directory" : "directories", into.c_str());
      return true;
    }
    std::printf("%s: FAILED, %zu of %zu files extracted into %s, %zu %s\n", archive.c_str(),
                extracted_, files_, into.c_str(), problems_,
                problems_ == 1 ? "problem" : "problems");
    return false;
  }

 private:
  void Refuse(const EntryToExtract& entry, const std::string& reason) {
    ReportEntry(options_.archive, entry.path, reason);
    ++problems_;
  }

  const ExtractOptions& options_;
  // dirs_[d] is where the entries of depth d go; empty below a directory that was refused.
  std::vector<std::optional<fs::path>> dirs_;
  std::unordered_set<std::string> written_;
  std::size_t files_ = 0, extracted_ = 0, directories_ = 0, problems_ = 0;
};

// The target itself is the user's choice, so a link there is followed like any path given.
std::optional<std::string> MakeTargetDirectory(const fs::path& dir) {
  std::error_code error;
  if (fs::is_directory(dir, error)) return std::nullopt;
  if (fs::exists(dir, error)) return "exists and is not a directory";
  fs::create_directories(dir, error);
  if (!error) return std::nullopt;
  return "cannot create the directory (" + error.message() + ")";
}

bool MakeTargetDirectoryOrReport(const fs::path& dir) {
  auto problem = MakeTargetDirectory(dir);
  if (problem) PrintError(Shown(dir), *problem);
  return !problem;
}

int ExtractLayoutA(const ExtractOptions& options) {
  auto reader = OpenArchiveOrReport(options.archive);
  if (!reader || !MakeTargetDirectoryOrReport(PathFromUtf8(options.directory))) return kExitFailed;
  Extractor extractor(options);
  for (const ArchiveEntry& entry : reader->entries()) {
    extractor.Extract({entry.path, entry.name, entry.depth, entry.isDirectory},
                      [&](std::string& reason) { return DecodeEntry(*reader, entry, reason); });
  }
  return extractor.Summarize() ? kExitOk : kExitFailed;
}

// The tree is read whole before anything is written, so settings that cannot read even the
// root leave the disk untouched; a walk that stopped later still gives what it read.
int ExtractLayoutB(const ExtractOptions& options) {
  auto archive = LayoutBArchive::OpenOrReport(options.archive, options.layoutB.Settings());
  if (!archive || !MakeTargetDirectoryOrReport(PathFromUtf8(options.directory))) return kExitFailed;
  Extractor extractor(options);
  for (const SdfTreeEntry& entry : archive->entries()) {
    extractor.Extract({entry.path, entry.name, entry.depth, entry.isDirectory},
                      [&](std::string& reason) { return archive->ReadFile(entry, reason); });
  }
  if (!archive->complete()) extractor.FailArchive(archive->problem());
  return extractor.Summarize() ? kExitOk : kExitFailed;
}

int RunExtract(const ExtractOptions& options) {
  return options.layoutB.enabled ? ExtractLayoutB(options) : ExtractLayoutA(options);
}

}  // namespace

void AddExtractCommand(CLI::App& app, Runner& run) {
  auto options = std::make_shared<ExtractOptions>();
  CLI::App* extract = app.add_subcommand(
      "extract",
      "Write every file of an archive below DIR, under its name as stored. Names that would "
      "leave DIR and existing symbolic links inside it are refused; the rest is still "
      "extracted, and the exit status is 1.");
  extract->add_option("ARCHIVE", options->archive, "the SDF archive to extract")
      ->required()
      ->type_name("FILE");
  extract
      ->add_option("-C,--directory", options->directory,
                   "extract into DIR, created when missing (default: the current directory)")
      ->type_name("DIR");
  AddLayoutBOptions(*extract, options->layoutB);
  extract->callback([options, &run] { run = [options] { return RunExtract(*options); }; });
}

}  // namespace sdf::cli
