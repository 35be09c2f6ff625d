// The lock file names, the same on every system.
#include <cstdint>
#include <string>

#include "platform/ascii.h"
#include "platform/file_lock.h"
#include "platform/path_text.h"

namespace sdf {
namespace {

constexpr std::string_view kLockPrefix = ".sdf-lock-";
constexpr std::size_t kHashDigits = 16;

// FNV-1a: a stable name for the same file on every run and machine.
std::uint64_t NameHash(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 0x100000001b3u;
  }
  return hash;
}

}  // namespace

std::filesystem::path FileLock::LockFileOf(const std::filesystem::path& guarded) {
  static constexpr char kHex[] = "0123456789abcdef";
#ifdef _WIN32
  // Windows' names are case-blind: two spellings of one file share one lock.
  std::uint64_t hash = NameHash(ToUpperAscii(Utf8FromPath(guarded.filename())));
#else
  std::uint64_t hash = NameHash(Utf8FromPath(guarded.filename()));
#endif
  std::string name(kLockPrefix);
  for (std::size_t i = 0; i < kHashDigits; ++i) name += kHex[(hash >> (60 - 4 * i)) & 0xF];
  return guarded.parent_path() / PathFromUtf8(name);
}

bool FileLock::IsLockFileName(std::string_view name) {
  if (name.size() != kLockPrefix.size() + kHashDigits || !name.starts_with(kLockPrefix)) {
    return false;
  }
  return name.substr(kLockPrefix.size()).find_first_not_of("0123456789abcdef") ==
         std::string_view::npos;
}

}  // namespace sdf
