// What ReplacingFile is the same on every system: the names of unfinished files (what
// ReplacingFile and DirHandle call their temporary files, and how every writer's leftovers are
// told from inputs), and the object's own bookkeeping; the halves do the system's part.
#include <cstdint>
#include <random>
#include <string>
#include <utility>

#include "platform/replacing_file.h"
#include "platform/replacing_file_names.h"

namespace sdf {
namespace {

constexpr std::string_view kTemporaryPrefix = ".sdf-";
constexpr std::size_t kTemporaryRandomLength = 6;
constexpr std::string_view kNameAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

std::string NewReplacingFileTemporaryName(unsigned long processId) {
  thread_local std::mt19937_64 random{std::random_device{}() ^ (std::uint64_t(processId) << 32)};
  std::string name(kTemporaryPrefix);
  for (std::size_t i = 0; i < kTemporaryRandomLength; ++i) {
    name += kNameAlphabet[random() % kNameAlphabet.size()];
  }
  return name;
}

bool IsReplacingFileTemporaryName(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kTemporaryRandomLength ||
      !name.starts_with(kTemporaryPrefix)) {
    return false;
  }
  for (char c : name.substr(kTemporaryPrefix.size())) {
    if (kNameAlphabet.find(c) == std::string_view::npos) return false;
  }
  return true;
}

namespace {

// True when `text` is `count` decimal numbers joined by '-'.
bool IsNumbersJoinedByDashes(std::string_view text, int count) {
  for (int i = 0; i < count; ++i) {
    const std::size_t end = i + 1 < count ? text.find('-') : text.size();
    if (end == 0 || end == std::string_view::npos ||
        text.substr(0, end).find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    text.remove_prefix(i + 1 < count ? end + 1 : end);
  }
  return true;
}

}  // namespace

bool IsUnfinishedFileName(std::string_view name) {
  if (IsReplacingFileTemporaryName(name)) return true;
  if (name.starts_with(kTemporaryPrefix) && name.ends_with(".tmp")) {
    return IsNumbersJoinedByDashes(
        name.substr(kTemporaryPrefix.size(), name.size() - kTemporaryPrefix.size() - 4), 2);
  }
  constexpr std::string_view kEarlierMark = ".tmp-";
  const std::size_t mark = name.rfind(kEarlierMark);
  return name.starts_with('.') && mark != std::string_view::npos && mark > 1 &&
         IsNumbersJoinedByDashes(name.substr(mark + kEarlierMark.size()), 3);
}

std::optional<ReplacingFile> ReplacingFile::Create(const std::filesystem::path& target,
                                                   std::error_code& error) {
  return Create(target, ReplaceOptions{}, error);
}

ReplacingFile::ReplacingFile(std::filesystem::path target, std::filesystem::path temporary,
                             File file, const ReplaceOptions& options)
    : target_(std::move(target)),
      temporary_(std::move(temporary)),
      file_(std::move(file)),
      options_(options) {}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      file_(std::move(other.file_)),
      options_(other.options_),
      active_(std::exchange(other.active_, false)) {}

ReplacingFile::~ReplacingFile() {
  Discard();
}

}  // namespace sdf
