// For the platform's own halves: how ReplacingFile, DirHandle and FileLock write down the work
// files they make, so that a killed run's are removed by proof and an interrupted run's at
// once (see work_files.h).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace sdf {

// The first line of every record and every lock file: what marks them as ours.
inline constexpr std::string_view kRecordMark = "sdf work files 1\n";
inline constexpr std::string_view kLockMark = "sdf build lock 1\n";

#ifdef _WIN32
// Makes a new file in this run's work directory in `directory` under a name from `newName`
// (asked again while the name is taken), with `access` and `share` as CreateFileW takes them.
// The first time in a directory, what killed runs left there is removed. `name` receives the
// file's path relative to `directory` (the work directory, a separator, the name); the
// file's handle, or nullopt.
std::optional<void*> CreateRecordedFile(const std::filesystem::path& directory,
                                        const std::function<std::string()>& newName,
                                        unsigned long access, unsigned long share,
                                        std::string& name, std::error_code& error);
// The file at `path` was renamed away or removed: no longer this run's to remove.
void ForgetRecordedFile(const std::filesystem::path& path);
#else
// As above for POSIX: a new file in this run's work directory in the directory `dirFd`, open
// for writing; its descriptor.
std::optional<int> CreateRecordedFile(int dirFd, const std::function<std::string()>& newName,
                                      std::string& name, std::error_code& error);
// The file of this identity was renamed away or removed.
void ForgetRecordedFile(unsigned long long device, unsigned long long inode);
#endif

// True for the names that CreateRecordedFile hands out: a work directory's, '/', a file name.
bool IsRecordedFileName(std::string_view name);

#ifndef _WIN32
// Takes a lock file for this run in one step with its record, for RemoveWorkFilesOfThisRun:
// `take` opens (perhaps makes) the file at `path` and returns its descriptor once it holds the
// file, else -1; it runs under the record's lock, so an interrupt finds a lock file that this
// run made recorded, or waits until it is. `take` must not record or forget work files itself.
int TakeRecordedLockFile(const std::filesystem::path& path, const std::function<int()>& take);
// Makes the record of this run's work files now, if it is not there yet: what is registered
// with std::atexit after this call runs before the record goes as the program ends.
void MakeWorkFilesRecord();
// Removes the lock file at `path` that this run holds open as `fd`, and its record, in one
// step; only while `path` still names that very file.
void RemoveRecordedLockFile(const std::filesystem::path& path, int fd);
#endif

}  // namespace sdf
