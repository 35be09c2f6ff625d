// What ReplacingFile is the same on every system: the names of its temporary files and the
// object's own bookkeeping; the halves do the system's part.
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

// Draws six characters out of 62 and never looks at the disk, so a name may already be taken;
// whoever creates the file must cope with that.
std::string NewReplacingFileTemporaryName(unsigned long processId) {
  // One generator per thread needs no lock. The process id goes into the upper 32 bits of the
  // seed, above the random_device value: id 5 contributes 5 << 32.
  thread_local std::mt19937_64 random{std::random_device{}() ^ (std::uint64_t(processId) << 32)};
  std::string name(kTemporaryPrefix);
  for (std::size_t i = 0; i < kTemporaryRandomLength; ++i) {
    name += kNameAlphabet[random() % kNameAlphabet.size()];
  }
  return name;
}

// Goes by the shape alone: 5 + 6 = 11 characters. Names like .sdf-1-0.tmp from
// DirHandle::CreateTemporaryFile have at least 12 and are refused.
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

// The source's active_ becomes false because its destructor still runs Discard() after the move,
// and the temporary file now belongs to the new object.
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
