// The one scratch file of a fuzz run that feeds each input to code that reads a file by path,
// rewritten for every input.
//
// libFuzzer ends its forked workers and its timed-out or crashed runs without running exit
// handlers, so a named file would be left behind in the temporary folder by every such run.
// Where the system has /proc, the file is unlinked as soon as it is made and reached through
// the descriptor's /proc path, which goes with the process however it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace sdf::fuzz {

inline const std::string& ScratchPath() {
  static const std::string path = [] {
    std::string name =
        (std::filesystem::temp_directory_path() / "sdf-fuzz-scratch-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) std::abort();
#ifdef _WIN32
    // The Windows build only replays the committed corpus, which ends normally.
    ::close(fd);
    std::atexit([] { std::remove(ScratchPath().c_str()); });
    return name;
#else
    ::unlink(name.c_str());
    return "/proc/self/fd/" + std::to_string(fd);
#endif
  }();
  return path;
}

// Makes the scratch file hold exactly `data` and returns its path.
inline const std::string& WriteScratch(const std::uint8_t* data, std::size_t size) {
  const std::string& path = ScratchPath();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  if (size && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  return path;
}

}  // namespace sdf::fuzz
