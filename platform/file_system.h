// What the file layer asks of the file system beyond a file's bytes: the entries of a
// directory, making directories, a file's last-write time, and the few facts needed to write an
// edited file back in place of the old one without changing what the user sees of it (its
// permissions, the link it was reached through). Every call reports failure by its result and
// leaves the system's reason in the std::error_code the caller passes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace sdf {
enum class Refusal;
}
template <>
struct std::is_error_code_enum<sdf::Refusal> : std::true_type {};

namespace sdf {

struct DirectoryItem {
  std::string name;  // as the file system spells it, without directory
  // A file's length in bytes; 0 for a directory and when the system cannot tell.
  std::uint64_t size = 0;
  bool isDirectory = false;  // symbolic links count as what they point to
  // The name is a symbolic link (on Windows: a reparse point that names another place, a
  // symbolic link or a junction), whatever it points to.
  bool isSymbolicLink = false;
  // What the name leads to is a regular file: false for a directory, a dangling link, a
  // device, a socket or a pipe.
  bool isRegularFile = false;
};

// The entries of `directory` in the order the system delivers them, without "." and "..".
// nullopt when the directory cannot be opened. An error part-way ends the list there: the
// entries read so far are returned and `error` holds the reason.
std::optional<std::vector<DirectoryItem>> ListDirectoryItems(const std::filesystem::path& directory,
                                                             std::error_code& error);

// `path` made absolute against the current directory, without reading links.
std::optional<std::filesystem::path> AbsolutePath(const std::filesystem::path& path,
                                                  std::error_code& error);

// `path` with every link, "." and ".." resolved by the file system; nullopt when some part of
// it does not exist or cannot be read.
std::optional<std::filesystem::path> ResolvedPath(const std::filesystem::path& path,
                                                  std::error_code& error);

// True when `a` and `b` name one file (on Windows, for instance, two spellings that differ in
// letter case); false when either cannot be reached.
bool IsSameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// True when `path` leads to a directory (through links).
bool IsDirectory(const std::filesystem::path& path, std::error_code& error);

// True when something is at `path` (through links); false when nothing is or it cannot be told,
// with the reason in `error` in the second case.
bool PathExists(const std::filesystem::path& path, std::error_code& error);

// The process's current directory; nullopt when the system cannot report it.
std::optional<std::filesystem::path> CurrentDirectory(std::error_code& error);

// Makes `directory` and every missing directory above it. True when `directory` is a directory
// afterwards (also when it already was); an empty path is the current directory.
bool MakeDirectories(const std::filesystem::path& directory, std::error_code& error);

// The time the file's content was last changed; nullopt when the system cannot report it.
std::optional<std::filesystem::file_time_type> LastWriteTime(const std::filesystem::path& path,
                                                             std::error_code& error);

// Makes sure `path` names a regular file that this process may write: opens it for writing,
// creating it empty when it is missing, and closes it again without changing its content.
// False for a directory, a device or pipe, a read-only file, or a file that cannot be created.
bool EnsureWritableFile(const std::filesystem::path& path, std::error_code& error);

// Where a replacing write of `path` must land so that the user's view stays as it was: the
// file that a chain of symbolic links finally points to (which may not exist yet), else `path`
// itself. nullopt when a link cannot be read or the chain is too long, and for a link that the
// system would not follow either (Refusal::kLinkOfAnotherUser).
std::optional<std::filesystem::path> ReplacementTarget(const std::filesystem::path& path,
                                                       std::error_code& error);

// The platform's own reasons for refusing, where the system has no code that says it.
enum class Refusal {
  // A symbolic link that another user made in a sticky world-writable directory: the system
  // itself would not follow it for us (its protected-links rule), so a writer does not either.
  kLinkOfAnotherUser = 1,
};
std::error_code make_error_code(Refusal refusal);

// Gives `to` the permission bits of `from`; false when either cannot be reached.
bool CopyPermissions(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::error_code& error);

}  // namespace sdf
