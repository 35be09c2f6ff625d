/*
 * Turns listed paths into sized entries of a directory table, and later into open files for
 * reading. Both ways resolve a path against the base directory by the same rule, so the file
 * measured is looked up under the same name as the file read. Measuring touches no table, which
 * lets a long list be measured in runs on several threads while the adds, and the refusals they
 * return, follow the list's order.
 */
#include "builder/file_input.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "platform/file.h"
#include "platform/ordered_pipeline.h"
#include "platform/path_text.h"

namespace sdf {
namespace {

// Entries may separate directories with a backslash, which is an ordinary name character outside
// Windows, so each becomes a slash first: `a\b.txt` below `/data` gives `/data/a/b.txt`.
std::filesystem::path Resolve(const std::filesystem::path& baseDir, std::string_view path) {
  std::string native(path);
  std::replace(native.begin(), native.end(), '\\', '/');
  const std::filesystem::path relative = PathFromUtf8(native);
  return baseDir.empty() ? relative : baseDir / relative;
}

// Comparing with std::errc matches by condition, so a system code that maps to one of these gets
// the plain wording too.
std::string DescribeOpenError(const std::error_code& error) {
  if (error == std::errc::is_a_directory) return "is a directory, not a file";
  if (error == std::errc::invalid_argument) return "is not a regular file";
  return "cannot open (" + error.message() + ")";
}

class DiskInputFile : public InputFile {
 public:
  DiskInputFile(File file, const FileStatusesBelow& statuses, std::string_view sourcePath)
      : file_(std::move(file)), statuses_(statuses), sourcePath_(sourcePath) {}

  std::optional<std::vector<std::byte>> ReadToEnd(std::uint64_t limit,
                                                  std::error_code& error) override {
    return file_.ReadToEnd(limit, error);
  }
  std::optional<std::uint64_t> Size(std::error_code& error) override { return file_.Size(error); }
  std::optional<FileStatus> Status(std::error_code& error) const override {
    return statuses_.OfOpened(sourcePath_, file_, error);
  }

 private:
  File file_;
  // Refers to the opener's own member, so the FileInputOpener must outlive every file it opened.
  const FileStatusesBelow& statuses_;
  std::string sourcePath_;
};

// The size of one file, or why it has none.
struct Measured {
  // Empty on failure; only then is `error` read.
  std::optional<std::uint64_t> size;
  std::error_code error;
};

Measured Measure(const std::filesystem::path& baseDir, std::string_view path) {
  Measured measured;
  measured.size = RegularFileSize(Resolve(baseDir, path), measured.error);
  return measured;
}

// The tree's refusals come before the file is looked at, as the tree would give them.
std::optional<Problem> Add(DirTable& table, std::string_view path, const Measured& measured) {
  if (auto problem = table.CheckNewFile(path)) return problem;
  if (!measured.size) return Problem{std::string(path), DescribeOpenError(measured.error)};
  return table.AddFileEntry(path, *measured.size);
}

}  // namespace

std::optional<Problem> AddFileFromDisk(DirTable& table, const std::filesystem::path& baseDir,
                                       std::string_view path) {
  // Nothing to look at for a path the tree refuses anyway.
  if (auto problem = table.CheckNewFile(path)) return problem;
  return Add(table, path, Measure(baseDir, path));
}

std::vector<Problem> AddFilesFromDisk(DirTable& table, const std::filesystem::path& baseDir,
                                      const std::vector<std::string>& entries, unsigned jobs) {
  // Queries go to the threads in runs, as one query is too little work to hand over alone.
  constexpr std::size_t kRun = 256;
  // hardware_concurrency() may return 0 when the count is unknown, hence the floor of one thread.
  const unsigned threads = jobs ? jobs : std::max(1u, std::thread::hardware_concurrency());
  // Rounds up so that a partial last run counts: 600 entries give 855 / 256 = 3 runs, the last
  // holding entries 512 to 599. An empty list gives no runs.
  const std::size_t runs = (entries.size() + kRun - 1) / kRun;
  std::vector<Problem> refused;
  RunOrderedPipeline<std::vector<Measured>>(
      runs, threads, std::numeric_limits<std::uint64_t>::max(),
      [](std::size_t) { return std::uint64_t{0}; },
      [&](std::size_t run, unsigned) {
        // Writes only to its own vector and reads `entries`; `table` and `refused` are left to the
        // last callback.
        std::vector<Measured> measured;
        for (std::size_t i = run * kRun; i < std::min(entries.size(), (run + 1) * kRun); ++i) {
          measured.push_back(Measure(baseDir, entries[i]));
        }
        return measured;
      },
      [&](std::size_t run, std::vector<Measured>&& measured) {
        // `k` counts within the run, so item 5 of run 2 is entry 517. A refusal is recorded and
        // the remaining entries are still added.
        for (std::size_t k = 0; k < measured.size(); ++k) {
          if (auto problem = Add(table, entries[run * kRun + k], measured[k])) {
            refused.push_back(std::move(*problem));
          }
        }
      });
  return refused;
}

std::unique_ptr<InputFile> FileInputOpener::Open(const std::string& sourcePath,
                                                 std::error_code& error) const {
  auto file = File::OpenForReading(Resolve(baseDir_, sourcePath), error);
  // The reason stays in `error` for the caller.
  if (!file) return nullptr;
  return std::make_unique<DiskInputFile>(std::move(*file), statuses_, sourcePath);
}

}  // namespace sdf
