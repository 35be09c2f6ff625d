// `sdf verify`: checks that an archive reads back whole, every data block decoding, and with
// --against that every file equals its namesake in a directory tree on disk.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/ascii.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "tools/sdf/archive_paths.h"
#include "tools/sdf/commands.h"
#include "tools/sdf/console.h"

namespace sdf::cli {
namespace {

namespace fs = std::filesystem;

struct VerifyOptions {
  std::string archive;
  std::string against;
  bool hasAgainst = false;
};

// One archive directory on the way down from the root.
struct Frame {
  std::string key;                 // upper-cased names from the root, NUL-joined
  std::optional<fs::path> disk;    // its directory under --against; nullopt when not there
  std::vector<std::string> names;  // what that directory holds, sorted
};

std::string Shown(const fs::path& path) {
  return PrintableName(Utf8FromPath(path));
}

std::optional<std::vector<std::string>> ListNames(const fs::path& dir, std::error_code& error) {
  auto items = ListDirectoryItems(dir, error);
  if (!items || error) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(items->size());
  for (DirectoryItem& item : *items) names.push_back(std::move(item.name));
  std::sort(names.begin(), names.end());
  return names;
}

// What differs between `data` and the file at `path`, or nullopt when they are equal.
std::optional<std::string> CompareWithDisk(const std::vector<std::byte>& data,
                                           const fs::path& path) {
  std::error_code error;
  auto file = File::OpenForReading(path, error);
  if (!file) {
    if (error == std::errc::is_a_directory)
      return "is a file, but " + Shown(path) + " is a directory";
    return "cannot read " + Shown(path) + " (" + error.message() + ")";
  }
  auto size = file->Size(error);
  if (!size) return "cannot read " + Shown(path) + " (" + error.message() + ")";
  if (*size != data.size()) {
    return "different size (" + std::to_string(data.size()) + " bytes in the archive, " +
           std::to_string(*size) + " in " + Shown(path) + ")";
  }
  auto content = file->ReadToEnd(data.size(), error);
  if (!content || content->size() != data.size()) {
    if (content || error == std::errc::file_too_large) {
      return "different size (" + Shown(path) + " changed while it was read)";
    }
    return "cannot read " + Shown(path) + " (" + error.message() + ")";
  }
  const auto differs = std::mismatch(data.begin(), data.end(), content->begin()).first;
  if (differs == data.end()) return std::nullopt;
  return "different content from " + Shown(path) + " (first difference at byte " +
         std::to_string(differs - data.begin()) + ")";
}

class Verifier {
 public:
  Verifier(const VerifyOptions& options, const ArchiveReader& reader)
      : options_(options), reader_(reader), frames_(1) {}

  bool StartAgainst() {
    std::error_code error;
    auto names = ListNames(PathFromUtf8(options_.against), error);
    if (!names) {
      PrintError(PrintableName(options_.against),
                 "cannot read the directory (" + error.message() + ")");
      return false;
    }
    frames_[0].disk = PathFromUtf8(options_.against);
    frames_[0].names = std::move(*names);
    return true;
  }

  void Check(const ArchiveEntry& entry) {
    frames_.resize(std::size_t{entry.depth} + 1);
    const Frame& parent = frames_.back();
    Frame self{parent.key + '\0' + ToUpperAscii(entry.name), std::nullopt, {}};
    ++(entry.isDirectory ? directories_ : files_);

    if (!seen_.insert(self.key).second) {
      Report(entry, "appears twice in its directory (names compared case-blind)");
    }
    const auto unsafe = UnsafeNameReason(entry.name);
    if (unsafe) Report(entry, *unsafe + ", cannot be extracted");
    std::optional<std::vector<std::byte>> data;
    if (!entry.isDirectory) {
      std::string reason;
      data = DecodeEntry(reader_, entry, reason);
      if (!data) Report(entry, reason);
    }

    // Below a directory missing on disk nothing more is said: its own line covers the rest.
    if (parent.disk && !unsafe) {
      if (auto path = FindOnDisk(parent, entry)) {
        if (!entry.isDirectory) {
          if (data) {
            if (auto difference = CompareWithDisk(*data, *path)) Report(entry, *difference);
          }
        } else {
          std::error_code error;
          if (auto names = ListNames(*path, error)) {
            self.disk = std::move(*path);
            self.names = std::move(*names);
          } else if (error == std::errc::not_a_directory) {
            Report(entry, "is a directory, but " + Shown(*path) + " is not");
          } else {
            Report(entry, "cannot read " + Shown(*path) + " (" + error.message() + ")");
          }
        }
      }
    }
    if (entry.isDirectory) frames_.push_back(std::move(self));
  }

  // The one-line summary on stdout; true when nothing was wrong.
  bool Summarize() const {
    const std::string counts =
        std::to_string(files_) + (files_ == 1 ? " file and " : " files and ") +
        std::to_string(directories_) + (directories_ == 1 ? " directory" : " directories");
    const std::string archive = PrintableName(options_.archive);
    std::fflush(stderr);
    if (problems_ == 0) {
      const std::string what = options_.hasAgainst ? "all match " + PrintableName(options_.against)
                                                   : std::string("every data block decodes");
      std::printf("%s: OK, %s, %s\n", archive.c_str(), counts.c_str(), what.c_str());
      return true;
    }
    std::printf("%s: FAILED, %zu %s in %s\n", archive.c_str(), problems_,
                problems_ == 1 ? "problem" : "problems", counts.c_str());
    return false;
  }

 private:
  void Report(const ArchiveEntry& entry, const std::string& reason) {
    ReportEntry(options_.archive, entry, reason);
    ++problems_;
  }

  // The one name in the parent's directory that matches the entry's case-blind, or nullopt
  // after saying that there is none or more than one.
  std::optional<fs::path> FindOnDisk(const Frame& parent, const ArchiveEntry& entry) {
    std::vector<std::string> matches;
    std::copy_if(parent.names.begin(), parent.names.end(), std::back_inserter(matches),
                 [&](const std::string& name) { return EqualsIgnoreCaseAscii(name, entry.name); });
    if (matches.size() == 1) return *parent.disk / PathFromUtf8(matches.front());
    if (matches.empty()) {
      Report(entry, "missing on disk (nothing in " + Shown(*parent.disk) + " has that name)");
    } else {
      std::string list;
      for (const std::string& name : matches) {
        if (!list.empty()) list += ", ";
        list += PrintableName(name);
      }
      Report(entry, "more than one file in " + Shown(*parent.disk) + " matches it: " + list);
    }
    return std::nullopt;
  }

  const VerifyOptions& options_;
  const ArchiveReader& reader_;
  std::vector<Frame> frames_;  // frames_[d] is the directory holding the entries of depth d
  std::unordered_set<std::string> seen_;
  std::size_t files_ = 0, directories_ = 0, problems_ = 0;
};

int RunVerify(const VerifyOptions& options) {
  auto reader = OpenArchiveOrReport(options.archive);
  if (!reader) return kExitFailed;
  Verifier verifier(options, *reader);
  if (options.hasAgainst && !verifier.StartAgainst()) return kExitFailed;
  for (const ArchiveEntry& entry : reader->entries()) verifier.Check(entry);
  return verifier.Summarize() ? kExitOk : kExitFailed;
}

}  // namespace

void AddVerifyCommand(CLI::App& app, Runner& run) {
  auto options = std::make_shared<VerifyOptions>();
  CLI::App* verify = app.add_subcommand(
      "verify",
      "Check an archive: its structure, that every data block decodes, and with --against that "
      "every file equals the file of the same path under DIR (names compared case-blind). Exits "
      "with 1 and one line per problem when anything does not hold.");
  verify->add_option("ARCHIVE", options->archive, "the SDF archive to check")
      ->required()
      ->type_name("FILE");
  CLI::Option* against =
      verify
          ->add_option("--against", options->against, "compare every file with the tree under DIR")
          ->type_name("DIR");
  verify->callback([options, against, &run] {
    options->hasAgainst = against->count() > 0;
    run = [options] { return RunVerify(*options); };
  });
}

}  // namespace sdf::cli
