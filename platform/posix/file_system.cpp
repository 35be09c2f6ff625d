#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sdf {

namespace {

// What `name` in the open directory `dirFd` is, judged by the type the listing gave (one
// status query relative to the directory where the type or the size needs it, none for a
// directory): links count as what they lead to, as DirectoryItem says.
void Describe(int dirFd, const char* name, unsigned char type, DirectoryItem& item) {
  struct stat info {};
  if (type == DT_UNKNOWN) {
    if (::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISLNK(info.st_mode)) type = DT_LNK;
    else if (S_ISDIR(info.st_mode)) type = DT_DIR;
    else if (S_ISREG(info.st_mode)) type = DT_REG;
    else return;  // a device, a socket or a pipe
  }
  if (type == DT_DIR) {
    item.isDirectory = true;
    return;
  }
  if (type == DT_LNK) {
    item.isSymbolicLink = true;
    if (::fstatat(dirFd, name, &info, 0) != 0) return;  // dangling
  } else if (type != DT_REG || ::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    item.isRegularFile = type == DT_REG;  // gone meanwhile: its size cannot be told
    return;
  }
  item.isDirectory = S_ISDIR(info.st_mode);
  item.isRegularFile = S_ISREG(info.st_mode);
  if (!item.isDirectory && item.isRegularFile) item.size = static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

std::optional<std::vector<DirectoryItem>> ListDirectoryItems(const std::filesystem::path& directory,
                                                             std::error_code& error) {
  // Names are looked at relative to the open directory: no walk of the whole path per name.
  const int fd = ::open(directory.empty() ? "." : directory.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = {errno, std::generic_category()};
    return std::nullopt;
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    error = {errno, std::generic_category()};
    ::close(fd);
    return std::nullopt;
  }
  error.clear();
  std::vector<DirectoryItem> items;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) error = {errno, std::generic_category()};
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    DirectoryItem item;
    item.name = name;
    Describe(fd, entry->d_name, entry->d_type, item);
    items.push_back(std::move(item));
  }
  ::closedir(dir);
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
