/*
 * Builds the directory tree of a new archive as a flat list of records, one per directory, in
 * which a subdirectory's entry holds the index of its own record. A new path is checked, turned
 * into a case-blind key and looked up among the known files and directories before missing
 * directories are made and the entry is added. Records are only appended until a reset, so an
 * index stays good while the table grows. Entries stand in the order they were added until
 * SortDirEntries runs.
 */
#include "archive/dir_table.h"

#include <algorithm>

#include "archive/format.h"
#include "platform/ascii.h"

namespace sdf {
namespace {

constexpr bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// One character of a case-blind key: upper case, '/' for both separators.
constexpr char CaseBlindChar(char c) {
  return c == '\\' ? '/' : ToUpperAscii(c);
}

}  // namespace

// Each character is replaced in place, so a key is as long as its path and offsets into one fit
// the other: "Maps\a.txt" gives "MAPS/A.TXT".
std::string CaseBlindKey(std::string_view path) {
  std::string key(path);
  for (char& c : key) c = CaseBlindChar(c);
  return key;
}

std::optional<std::string> CheckTreePath(std::string_view path) {
  if (path.empty()) return "empty path";
  if (path.size() > kMaxTreePathLength) {
    return "path is longer than " + std::to_string(kMaxTreePathLength) + " characters";
  }
  if (path.find('\0') != std::string_view::npos) return "path contains a NUL byte";
  if (IsSeparator(path.front())) return "path is not relative";
  std::size_t separators = std::count_if(path.begin(), path.end(), IsSeparator);
  if (separators > kMaxTreeSeparators) {
    return "path is more than " + std::to_string(kMaxTreeSeparators) + " directories deep";
  }
  std::size_t start = 0;
  // Runs one step past the end so that the last component is checked too. For "a/", i = 1 passes
  // "a" and i = 2 finds an empty component, so a trailing separator is refused.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !IsSeparator(path[i])) continue;
    std::string_view component = path.substr(start, i - start);
    if (component.empty()) return "path has an empty component";
    if (component == "." || component == "..") return "path has a '.' or '..' component";
    start = i + 1;
  }
  return std::nullopt;
}

// Folding to lower case decides the order as well as equality: '_' (0x5F) sorts before 'a' (0x61),
// but would sort after 'A' (0x41). When one name begins the other, the shorter comes first.
int CompareEntryNames(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    auto x = static_cast<unsigned char>(ToLowerAscii(a[i]));
    auto y = static_cast<unsigned char>(ToLowerAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

DirTable::DirTable() {
  ResetDirTable();
}

DirTable::DirTable(const DirTable& other)
    : records_(other.records_), keys_(std::make_unique<Keys>()), fileCount_(other.fileCount_) {
  // The containers make their elements in their own memory.
  for (const auto& [key, index] : other.keys_->dirs) keys_->dirs.emplace(key, index);
  for (const Key& key : other.keys_->files) keys_->files.emplace(key);
}

// The copy is complete before this table is touched, so a copy that throws leaves it as it was.
DirTable& DirTable::operator=(const DirTable& other) {
  if (this != &other) *this = DirTable(other);
  return *this;
}

DirTable::~DirTable() = default;

void DirTable::ResetDirTable() {
  records_.clear();
  records_.emplace_back();
  keys_ = std::make_unique<Keys>();
  // The empty key is the root, record 0. No file can clash with it, since CheckTreePath refuses an
  // empty path.
  keys_->dirs.emplace(Key(&keys_->memory), 0);
  fileCount_ = 0;
}

DirTable::Key DirTable::KeyOf(std::string_view path) const {
  Key key(&keys_->memory);
  SetKey(path, key);
  return key;
}

void DirTable::SetKey(std::string_view path, Key& key) {
  key.assign(path);
  for (char& c : key) c = CaseBlindChar(c);
}

std::optional<std::uint32_t> DirTable::FindOrCreateDir(std::string_view path) {
  // The directory part ends at the last separator; index 0 never counts as one.
  std::size_t last = std::string_view::npos;
  for (std::size_t i = path.size(); i-- > 1;) {
    if (IsSeparator(path[i])) {
      last = i;
      break;
    }
  }
  if (last == std::string_view::npos) return 0;
  // Once a directory exists, later files in it end here, without the walk below.
  if (auto found = keys_->dirs.find(std::string_view(CaseBlindKey(path.substr(0, last))));
      found != keys_->dirs.end()) {
    return found->second;
  }

  // Walk the components from the top. A prefix that names a file can only be met once every
  // directory above it exists, so a refusal never leaves directories behind.
  std::uint32_t parent = 0;
  std::size_t componentStart = 0;
  // Includes `last`, so the deepest directory is handled too. For "a/b/c.txt", `last` is 3: end =
  // 1 finds or makes "a", and end = 3 does the same for "a/b", named "B".
  for (std::size_t end = 1; end <= last; ++end) {
    if (!IsSeparator(path[end])) continue;
    std::string_view prefix = path.substr(0, end);
    Key key = KeyOf(prefix);
    if (auto found = keys_->dirs.find(std::string_view(key)); found != keys_->dirs.end()) {
      parent = found->second;
    } else {
      if (keys_->files.contains(std::string_view(key))) return std::nullopt;
      const auto child = static_cast<std::uint32_t>(records_.size());
      EntryRecord entry;
      entry.name = ToUpperAscii(path.substr(componentStart, end - componentStart));
      entry.fullPath = ToUpperAscii(prefix);
      entry.flags = layout::kEntryFlagDirectory;
      entry.childIndex = child;
      // Parents are reached by index, not by a kept reference, because the append below may move
      // all the records.
      records_[parent].entries.push_back(std::move(entry));
      records_.emplace_back().dirPath = std::string(prefix);
      keys_->dirs.emplace(std::move(key), child);
      parent = child;
    }
    componentStart = end + 1;
  }
  return parent;
}

// On success `key` is left filled for the caller to insert. A parent directory that has a file's
// name is not noticed here; FindOrCreateDir finds that.
std::optional<std::string> DirTable::WhyNotNew(std::string_view path, Key& key) const {
  if (auto reason = CheckTreePath(path)) return reason;
  SetKey(path, key);
  const std::string_view lookedUp(key);
  if (keys_->files.contains(lookedUp)) return "is already in the archive (names are case-blind)";
  if (keys_->dirs.contains(lookedUp)) return "has the name of a directory in the archive";
  return std::nullopt;
}

std::optional<Problem> DirTable::CheckNewFile(std::string_view path) const {
  Key key;  // from the default memory: the look-up keeps nothing
  if (auto reason = WhyNotNew(path, key)) return Problem{std::string(path), std::move(*reason)};
  return std::nullopt;
}

std::optional<Problem> DirTable::AddFileEntry(std::string_view path, std::uint64_t size) {
  auto refuse = [&](std::string reason) { return Problem{std::string(path), std::move(reason)}; };
  // The key is made once: for 100,000 small files, making it again for each look-up and the
  // insertion was a fifth of the time before the first file is encoded.
  Key key(&keys_->memory);
  if (auto reason = WhyNotNew(path, key)) return refuse(std::move(*reason));
  // Must come before FindOrCreateDir, so that a file refused for its size leaves no new
  // directories.
  if (size > layout::kMaxFileSize) return refuse("file is 2 GiB or larger");

  auto dir = FindOrCreateDir(path);
  if (!dir) return refuse("a directory on its path has the name of a file in the archive");

  std::string native(path);
  std::replace(native.begin(), native.end(), '\\', '/');
  // Taken only now, since FindOrCreateDir may have moved the records.
  DirRecord& record = records_[*dir];
  // For "data/maps/a.txt" the directory path has 9 characters, so 10 are skipped and the name is
  // "A.TXT". This holds even if an earlier file spelled the directory in another case, as the
  // length is the same.
  std::size_t skip = record.dirPath.empty() ? 0 : record.dirPath.size() + 1;
  EntryRecord entry;
  entry.name = std::string_view(key).substr(skip);
  entry.fullPath = ToUpperAscii(path);
  entry.sourcePath = std::move(native);
  entry.size = size;
  record.entries.push_back(std::move(entry));
  // Gives the key away, so the entry's name must have been cut from it before.
  keys_->files.insert(std::move(key));
  ++fileCount_;
  return std::nullopt;
}

// Only entries within a record move; the records stay in place, so each childIndex remains right.
void DirTable::SortDirEntries() {
  for (DirRecord& record : records_) {
    std::stable_sort(
        record.entries.begin(), record.entries.end(),
        [](const EntryRecord& a, const EntryRecord& b) { return CompareEntryNames(a, b) < 0; });
  }
}

}  // namespace sdf
