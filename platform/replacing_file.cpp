/*
 * Create() makes an empty sibling of the target, the caller writes into it, and Commit() syncs,
 * closes and renames it over the target. Until that rename the `active_` flag marks the temporary
 * file as this object's to remove. Failed commits and the destructor both end in Discard(), which
 * acts on that flag.
 */
#include "platform/replacing_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <utility>

namespace sdf {
namespace {

std::filesystem::path TemporaryNameFor(const std::filesystem::path& target, unsigned attempt) {
  // Shared by all threads of the process, so parallel calls for one target differ: in process 4321
  // the first name for "a.txt" is ".a.txt.tmp-4321-0-0".
  static std::atomic<unsigned> counter{0};
  // Built piece by piece: GCC 12 warns falsely about one long chain of string additions.
  std::string name = ".";
  name += target.filename().string();
  name += ".tmp-";
  name += std::to_string(::getpid());
  name += '-';
  name += std::to_string(counter++);
  name += '-';
  name += std::to_string(attempt);
  return target.parent_path() / name;
}

// Makes a completed rename survive a crash of the machine, as far as the file system allows.
void SyncDirectory(const std::filesystem::path& directory) {
  // A bare file name has an empty parent path, which open() would reject.
  int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::optional<ReplacingFile> ReplacingFile::Create(const std::filesystem::path& target,
                                                   std::error_code& error) {
  if (target.filename().empty()) {
    error = std::make_error_code(std::errc::is_a_directory);
    return std::nullopt;
  }
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path temporary = TemporaryNameFor(target, attempt);
    auto file = File::CreateNew(temporary, error);
    if (file) return ReplacingFile(target, std::move(temporary), std::move(*file));
    // Only a taken name is worth another try; after 100 of them `error` still says file_exists.
    if (error != std::errc::file_exists) return std::nullopt;
  }
  return std::nullopt;
}

ReplacingFile::ReplacingFile(std::filesystem::path target, std::filesystem::path temporary,
                             File file)
    : target_(std::move(target)), temporary_(std::move(temporary)), file_(std::move(file)) {}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      file_(std::move(other.file_)),
      active_(std::exchange(other.active_, false)) {}

ReplacingFile::~ReplacingFile() {
  Discard();
}

void ReplacingFile::Discard() {
  if (!active_) return;
  active_ = false;
  std::error_code ignored;
  file_.Close(ignored);
  std::filesystem::remove(temporary_, ignored);
}

bool ReplacingFile::Commit(std::error_code& error) {
  if (!active_) {
    error = std::make_error_code(std::errc::bad_file_descriptor);
    return false;
  }
  // Closing before the rename lets a late write error surface while the target is still untouched.
  if (!file_.Sync(error) || !file_.Close(error)) {
    Discard();
    return false;
  }
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    // Read before Discard(), whose system calls may change errno.
    error = {errno, std::generic_category()};
    Discard();
    return false;
  }
  active_ = false;
  SyncDirectory(target_.parent_path());
  error.clear();
  return true;
}

}  // namespace sdf
