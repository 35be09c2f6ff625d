#include "platform/replacing_file.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/windows/last_error.h"

namespace sdf {
namespace {

std::string TemporaryPrefixFor(const std::filesystem::path& target) {
  return "." + Utf8FromPath(target.filename()) + ".tmp-";
}

std::filesystem::path TemporaryNameFor(const std::filesystem::path& target, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  std::string name = TemporaryPrefixFor(target);
  name += std::to_string(::GetCurrentProcessId());
  name += '-';
  name += std::to_string(counter++);
  name += '-';
  name += std::to_string(attempt);
  return target.parent_path() / PathFromUtf8(name);
}

bool ProcessIsGone(DWORD pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;
  DWORD status = 0;
  const bool gone = ::GetExitCodeProcess(process, &status) && status != STILL_ACTIVE;
  ::CloseHandle(process);
  return gone;
}

// A run that was killed leaves its temporary file behind. The next run for the same target
// removes those whose process is gone; a live process's file is its own business.
void RemoveStaleTemporaries(const std::filesystem::path& target) {
  const std::string prefix = TemporaryPrefixFor(target);
  const std::filesystem::path directory =
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::error_code error;
  const auto items = ListDirectoryItems(directory, error);
  if (!items) return;
  for (const DirectoryItem& item : *items) {
    if (item.isDirectory || item.name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = item.name.substr(prefix.size());
    const std::size_t digits = rest.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string::npos || rest[digits] != '-') continue;
    const unsigned long pid = std::strtoul(rest.c_str(), nullptr, 10);
    if (pid == 0 || pid == ::GetCurrentProcessId() || !ProcessIsGone(pid)) continue;
    std::error_code ignored;
    std::filesystem::remove(directory / PathFromUtf8(item.name), ignored);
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
  // As rename() on POSIX, but refused for a read-only target and for one that another program
  // holds open without sharing it for deletion: the old file then stays as it was.
  if (windows::IsReadOnlyFile(target_)) {
    error = {ERROR_ACCESS_DENIED, std::system_category()};
    Discard();
    return false;
  }
  if (!::MoveFileExW(temporary_.c_str(), target_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = windows::LastError();
    Discard();
    return false;
  }
  active_ = false;
  error.clear();
  return true;
}

}  // namespace sdf
