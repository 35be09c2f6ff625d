// An open directory through which names below it are made, opened, renamed and removed one
// component at a time, never following a symbolic link. Whoever holds the handle keeps working
// in the directory it opened, even when another process renames it or puts a link in its
// place meanwhile: nothing that goes through a handle can be sent elsewhere by swapping a path
// component between a check and a write.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/file.h"

namespace sdf {

class DirHandle {
 public:
  // What a name in the directory is, the name itself and not what a link leads to.
  enum class Kind { kMissing, kDirectory, kRegularFile, kSymbolicLink, kOther };

  // Opens the directory at `path`. Links in `path` are followed: the path is the user's own
  // choice.
  static std::optional<DirHandle> Open(const std::filesystem::path& path, std::error_code& error);

  DirHandle(DirHandle&& other) noexcept;
  DirHandle& operator=(DirHandle&& other) noexcept;
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  ~DirHandle();

  std::optional<Kind> KindOf(std::string_view name, std::error_code& error) const;

  // The subdirectory `name`, made when missing (`created` says so). A symbolic link there is
  // refused (std::errc::too_many_symbolic_link_levels) even when it leads to a directory, and
  // anything else that is not a directory too (std::errc::not_a_directory).
  std::optional<DirHandle> MakeOrOpenChild(std::string_view name, bool& created,
                                           std::error_code& error) const;

  // Why the existing file `name` is kept rather than replaced by a new one, as this program's
  // writers keep it: it is read-only (no one may write it, or the caller may not), or it is
  // another user's in a sticky directory, where the system keeps a file from being replaced by
  // anyone but its owner (root, and the directory's owner, are held to that too).
  // kReplaceable otherwise, also when `name` does not exist.
  enum class Keep { kReplaceable, kReadOnly, kOtherUsersFile };
  std::optional<Keep> KeepRule(std::string_view name, std::error_code& error) const;

  // A new file `name` for writing; fails when the name exists, whatever it is.
  std::optional<File> CreateFile(std::string_view name, std::error_code& error) const;
  // A new file under a fresh hidden name of this process's own, for writing a file that is
  // then renamed into place; `name` receives the name.
  std::optional<File> CreateTemporaryFile(std::string& name, std::error_code& error) const;
  // Renames `from` to `to` within this directory, replacing a file (or link) named `to`.
  bool Rename(std::string_view from, std::string_view to, std::error_code& error) const;
  // Removes the file `name`.
  bool RemoveFile(std::string_view name, std::error_code& error) const;
  // Removes the file `name` only while it still is `file`, which the caller created and holds:
  // a file put under that name by someone else meanwhile stays.
  bool RemoveOwnFile(std::string_view name, const File& file, std::error_code& error) const;

  // Flushes to their device everything written to the file system that holds this directory:
  // one call at the end of a run instead of one per file.
  bool SyncFileSystem(std::error_code& error) const;

  // Lets the process hold as many open directories as the system allows, for walking deep
  // trees with one handle per level.
  static void AllowManyOpenHandles();

 private:
#ifdef _WIN32
  // The held directory's handle, and its path, through which its children are reached.
  DirHandle(void* handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  void* handle_ = nullptr;
  std::filesystem::path path_;
#else
  explicit DirHandle(int fd) : fd_(fd) {}
  int fd_ = -1;
#endif
};

}  // namespace sdf
