#include "platform/replacing_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace sdf {
namespace {

std::string TemporaryPrefixFor(const std::filesystem::path& target) {
  return "." + target.filename().string() + ".tmp-";
}

std::filesystem::path TemporaryNameFor(const std::filesystem::path& target, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  std::string name = TemporaryPrefixFor(target);
  name += std::to_string(::getpid());
  name += '-';
  name += std::to_string(counter++);
  name += '-';
  name += std::to_string(attempt);
  return target.parent_path() / name;
}

// Makes a completed rename survive a crash of the machine, as far as the file system allows.
void SyncDirectory(const std::filesystem::path& directory) {
  int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A run that was killed leaves its temporary file behind. The next run for the same target
// removes those whose process is gone; a live process's file is its own business.
void RemoveStaleTemporaries(const std::filesystem::path& target) {
  const std::string prefix = TemporaryPrefixFor(target);
  const std::filesystem::path directory =
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::error_code error;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    const std::size_t digits = rest.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string::npos || rest[digits] != '-') continue;
    const long pid = std::strtol(rest.c_str(), nullptr, 10);
    if (pid <= 0 || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 ||
        errno != ESRCH) {
      continue;
    }
    std::error_code ignored;
    if (it->is_regular_file(ignored)) std::filesystem::remove(it->path(), ignored);
  }
}

}  // namespace

std::optional<ReplacingFile> ReplacingFile::Create(const std::filesystem::path& target,
                                                   std::error_code& error) {
  if (target.filename().empty()) {
    error = std::make_error_code(std::errc::is_a_directory);
    return std::nullopt;
  }
  RemoveStaleTemporaries(target);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path temporary = TemporaryNameFor(target, attempt);
    auto file = File::CreateNew(temporary, error);
    if (file) return ReplacingFile(target, std::move(temporary), std::move(*file));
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
  if (!file_.Sync(error) || !file_.Close(error)) {
    Discard();
    return false;
  }
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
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
