#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sdf {

std::optional<std::vector<DirectoryItem>> ListDirectoryItems(const std::filesystem::path& directory,
                                                             std::error_code& error) {
  namespace fs = std::filesystem;
  fs::directory_iterator it(directory, error);
  if (error) return std::nullopt;
  std::vector<DirectoryItem> items;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    DirectoryItem item;
    item.name = it->path().filename().string();
    std::error_code ignored;
    item.isSymbolicLink = it->is_symlink(ignored);
    item.isDirectory = it->is_directory(ignored);
    item.isRegularFile = it->is_regular_file(ignored);
    if (!item.isDirectory) {
      std::uintmax_t size = it->file_size(ignored);
      item.size = ignored ? 0 : static_cast<std::uint64_t>(size);
    }
    items.push_back(std::move(item));
  }
  return items;
}

bool EnsureWritableFile(const std::filesystem::path& path, std::error_code& error) {
  // O_NONBLOCK keeps a FIFO without reader from blocking the open; it is refused below.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) {
    error = {errno, std::generic_category()};
    return false;
  }
  struct stat info {};
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  if (!regular) {
    error = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  error.clear();
  return true;
}

std::optional<std::filesystem::path> ReplacementTarget(const std::filesystem::path& path,
                                                       std::error_code& error) {
  namespace fs = std::filesystem;
  // As many hops as the system itself follows before it gives up with ELOOP.
  constexpr int kMaxLinks = 40;
  fs::path current = path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno == ENOENT) break;  // a new file, or the missing file a link points to
      error = {errno, std::generic_category()};
      return std::nullopt;
    }
    if (!S_ISLNK(info.st_mode)) break;
    // The system's protected-links rule: in a sticky world-writable directory only a link of
    // the caller's own or of the directory's owner is followed.
    struct stat directory {};
    const fs::path parent = current.parent_path().empty() ? fs::path(".") : current.parent_path();
    if (::stat(parent.c_str(), &directory) == 0 && (directory.st_mode & S_ISVTX) &&
        (directory.st_mode & S_IWOTH) && info.st_uid != ::geteuid() &&
        info.st_uid != directory.st_uid) {
      error = Refusal::kLinkOfAnotherUser;
      return std::nullopt;
    }
    fs::path link = fs::read_symlink(current, error);
    if (error) return std::nullopt;
    current = link.is_absolute() ? link : current.parent_path() / link;
    if (hop == kMaxLinks) {
      error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
      return std::nullopt;
    }
  }
  error.clear();
  return current;
}

bool CopyPermissions(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::error_code& error) {
  namespace fs = std::filesystem;
  fs::file_status status = fs::status(from, error);
  if (error) return false;
  fs::permissions(to, status.permissions() & fs::perms::mask, fs::perm_options::replace, error);
  return !error;
}

}  // namespace sdf
