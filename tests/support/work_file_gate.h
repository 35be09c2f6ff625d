// Waits until a run of `sdf` writing into a directory has made the temporary file of its first
// archive there (in its ".sdf-run-" work directory), or has written its first bytes to it, or
// has made a named file such as a lock: the moment a test stops or kills the run part-way. Driven by the file system's own notifications
// (inotify), so the wait ends when the event happens, however slow the machine is; without
// inotify (Windows) the directory is looked at every two milliseconds instead.
#pragma once

#ifndef _WIN32
#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/replacing_file.h"
#include "support/temp_dir.h"

namespace sdf::test_support {

// The temporary files of the work directories of runs in `dir`, as paths relative to `dir`.
inline std::vector<std::string> TemporariesIn(const std::filesystem::path& dir) {
  std::vector<std::string> found;
  for (const std::string& work : FileNames(dir)) {
    if (!work.starts_with(".sdf-run-") || !std::filesystem::is_directory(dir / work)) continue;
    for (const std::string& name : FileNames(dir / work)) {
      if (IsReplacingFileTemporaryName(name)) found.push_back(work + "/" + name);
    }
  }
  return found;
}

class WorkFileGate {
 public:
  enum class Until { kCreated, kWrittenTo };

  // Starts watching `dir`: made before the run starts, so that no event is missed.
  explicit WorkFileGate(std::filesystem::path dir) : dir_(std::move(dir)) {
#ifndef _WIN32
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ >= 0 && ::inotify_add_watch(fd_, dir_.c_str(), IN_CREATE | IN_ONLYDIR) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
#endif
  }
  ~WorkFileGate() {
#ifndef _WIN32
    if (fd_ >= 0) ::close(fd_);
#endif
  }
  WorkFileGate(const WorkFileGate&) = delete;
  WorkFileGate& operator=(const WorkFileGate&) = delete;

  // Blocks until a temporary file of a run in the directory exists (kCreated) or holds bytes
  // (kWrittenTo), and returns its path relative to the directory; nothing when `running` says
  // the run has ended first, or after a minute, so that a run gone wrong fails the test instead
  // of hanging it.
  template <typename Running>
  std::optional<std::string> Wait(Until until, Running running) {
    return WaitUntil([&] { return Reached(until); }, running);
  }

  // Blocks until the file `name` exists in the directory itself (a lock file, say); false as
  // Wait gives nothing.
  template <typename Running>
  bool WaitForFile(const std::string& name, Running running) {
    return WaitUntil(
               [&]() -> std::optional<std::string> {
                 std::error_code error;
                 if (std::filesystem::exists(dir_ / name, error)) return name;
                 return std::nullopt;
               },
               running)
        .has_value();
  }

 private:
  template <typename Found, typename Running>
  std::optional<std::string> WaitUntil(Found found, Running running) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
      // Looked at after every event and before the first one: what is waited for may have
      // come before its watch did.
      if (std::optional<std::string> name = found()) return name;
      if (!running() || std::chrono::steady_clock::now() > deadline) return std::nullopt;
#ifndef _WIN32
      if (fd_ >= 0) {
        pollfd ready{fd_, POLLIN, 0};
        // A short timeout only so that a run that ends without an event is noticed.
        if (::poll(&ready, 1, 100) > 0) Drain();
        continue;
      }
#endif
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // A work directory that its run removes while it is looked at is no match.
  std::optional<std::string> Reached(Until until) try {
#ifndef _WIN32
    // Every work directory there is watched for its temporary files before they are looked
    // for: what comes after the watch is an event, what came before it is seen below.
    for (const std::string& work : FileNames(dir_)) {
      if (fd_ >= 0 && work.starts_with(".sdf-run-")) {
        ::inotify_add_watch(fd_, (dir_ / work).c_str(), IN_CREATE | IN_MODIFY | IN_ONLYDIR);
      }
    }
#endif
    for (const std::string& name : TemporariesIn(dir_)) {
      std::error_code error;
      if (until == Until::kCreated || std::filesystem::file_size(dir_ / name, error) > 0) {
        return name;
      }
    }
    return std::nullopt;
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;
  }

#ifndef _WIN32
  void Drain() {
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    while (::read(fd_, buffer, sizeof buffer) > 0) {
    }
  }
  int fd_ = -1;
#endif
  std::filesystem::path dir_;
};

}  // namespace sdf::test_support
