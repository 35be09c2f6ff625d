// Arbitrary path strings through the file-list rules and the directory tree, on a small real
// tree made once in a temporary directory. Every string is either refused or accepted as a
// relative path that stays inside the base directory; the tree only ever holds non-empty,
// upper-cased names taken from what it was given. The file list is driven through all its ways
// in; its entries are relative paths that the tree accepts, below a real directory of the base.
//
// Input: up to kMaxPaths strings separated by '\n'. A string starting with '@' has the '@'
// replaced by the base directory's absolute path, so that absolute paths inside the tree can
// be reached too.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "archive/dir_table.h"
#include "builder/file_input.h"
#include "builder/file_list.h"
#include "platform/ascii.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxPaths = 8;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

constexpr bool IsTreeSeparator(char c) {
  return c == '/' || c == '\\';
}

// The temporary tree: root/base is the base directory, root/outside lies beside it.
struct Tree {
  fs::path root;
  fs::path base;  // resolved, as FileList holds it
};

void Put(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(content.data(), std::streamsize(content.size()));
}

void RemoveTree();

// Made on the first call and never destroyed, so that it is still there when the exit handler
// removes it from the disk.
const Tree& TheTree() {
  static const Tree* const tree = [] {
    auto* made = new Tree;
    std::string pattern = (fs::temp_directory_path() / "sdf-fuzz-path-rules-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    made->root = fs::canonical(pattern);
    made->base = made->root / "base";
    const fs::path& base = made->base;
    Put(base / "a.txt", "a");
    Put(base / "readme.text", "read me");
    Put(base / "Dir/b.txt", "b");
    Put(base / "Dir/Sub/c.dat", "c");
    Put(base / "Dir/Sub/Deep/e.long_name", "e");
    Put(base / "Dir/back\\slash.txt", "backslash");
    Put(base / "Other/d.bin", "d");
    Put(base / "Other/Game0.SDF", "never packed");
    Put(made->root / "outside/secret.txt", "outside");
    fs::create_directory_symlink("Dir", base / "Link");
    fs::create_symlink("Dir/b.txt", base / "FileLink");
    fs::create_directory_symlink("../outside", base / "Up");
    fs::create_symlink("../outside/secret.txt", base / "FileOut");
    fs::create_symlink("nowhere", base / "Dangling");
    fs::create_symlink("Loop", base / "Loop");
    if (::mkfifo((base / "Pipe.fifo").c_str(), 0600) != 0) std::abort();
    std::atexit(RemoveTree);
    return made;
  }();
  return *tree;
}

void RemoveTree() {
  std::error_code ignored;
  fs::remove_all(TheTree().root, ignored);
}

std::vector<std::string_view> Components(std::string_view path, bool backslashToo) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !(path[i] == '/' || (backslashToo && path[i] == '\\'))) continue;
    parts.push_back(path.substr(start, i - start));
    start = i + 1;
  }
  return parts;
}

// A relative path of the file list: no leading '/', no empty, "." or ".." component, and
// inside the base directory once joined to it.
void CheckRelative(const fs::path& base, std::string_view relative) {
  Check(!relative.empty());
  Check(relative.front() != '/');
  for (std::string_view part : Components(relative, false)) {
    Check(!part.empty() && part != "." && part != "..");
  }
  const std::string joined = (base / fs::path(std::string(relative))).lexically_normal().string();
  const std::string& prefix = base.native();
  Check(joined.size() > prefix.size() + 1);
  Check(joined.compare(0, prefix.size(), prefix) == 0 && joined[prefix.size()] == '/');
}

// The rules of the tree as documented, to hold the tree's own answers against.
bool TreeAccepts(std::string_view path) {
  if (path.empty() || path.size() > sdf::kMaxTreePathLength) return false;
  if (path.find('\0') != std::string_view::npos || IsTreeSeparator(path.front())) return false;
  if (std::size_t(std::count_if(path.begin(), path.end(), IsTreeSeparator)) >
      sdf::kMaxTreeSeparators) {
    return false;
  }
  for (std::string_view part : Components(path, true)) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

// A list entry also names a file whose directory, links followed, is a real directory inside
// the base: an entry keeps a link inside the base as it was given, but never leads out. No
// entry holds a backslash, which the tree would read as a separator.
void CheckEntry(const fs::path& base, const std::string& entry) {
  CheckRelative(base, entry);
  // The list admits only what an archive can hold.
  Check(TreeAccepts(entry) && !sdf::CheckTreePath(entry));
  Check(entry.find('\\') == std::string::npos);
  const fs::path directory = (base / entry).parent_path();
  std::error_code error;
  const std::string resolved = fs::canonical(directory, error).string();
  Check(!error && (resolved == base.native() ||
                   (resolved.size() > base.native().size() &&
                    resolved.compare(0, base.native().size(), base.native()) == 0 &&
                    resolved[base.native().size()] == '/')));
}

// Upper case with '/' for both separators: how the tree compares paths.
std::string KeyOf(std::string_view path) {
  std::string key = sdf::ToUpperAscii(path);
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

// Every entry of the tree: a non-empty upper-case name without separators, at the end of its
// full path, which continues its directory's path.
void CheckTable(const sdf::DirTable& table) {
  std::size_t files = 0;
  for (const sdf::DirRecord& record : table.records()) {
    const std::string& dir = record.dirPath;
    const std::size_t lead = dir.empty() ? 0 : dir.size() + 1;
    for (const sdf::EntryRecord& entry : record.entries) {
      Check(!entry.name.empty());
      Check(std::none_of(entry.name.begin(), entry.name.end(), IsTreeSeparator));
      Check(entry.name == sdf::ToUpperAscii(entry.name));
      Check(entry.fullPath == sdf::ToUpperAscii(entry.fullPath));
      Check(entry.fullPath.size() == lead + entry.name.size());
      Check(entry.fullPath.compare(lead, std::string::npos, entry.name) == 0);
      if (!dir.empty()) {
        Check(IsTreeSeparator(entry.fullPath[dir.size()]));
        Check(KeyOf(entry.fullPath.substr(0, dir.size())) == KeyOf(dir));
      }
      if (entry.IsDirectory()) {
        Check(entry.childIndex > 0 && entry.childIndex < table.dirCount());
        Check(KeyOf(table.records()[entry.childIndex].dirPath) == KeyOf(entry.fullPath));
      } else {
        ++files;
        Check(entry.sourcePath.find('\\') == std::string::npos);
        Check(KeyOf(entry.sourcePath) == KeyOf(entry.fullPath));
      }
    }
  }
  Check(files == table.fileCount());
}

void CheckTreeEntry(sdf::DirTable& table, std::string_view path) {
  const std::size_t files = table.fileCount();
  const std::uint32_t dirs = table.dirCount();
  const std::optional<sdf::Problem> refused = sdf::AddFileFromDisk(table, TheTree().base, path);
  if (refused) {
    Check(refused->path == path && !refused->reason.empty());
    Check(table.fileCount() == files && table.dirCount() == dirs);
    return;
  }
  Check(TreeAccepts(path));
  Check(table.fileCount() == files + 1);
  // The directory now exists, so looking it up creates nothing.
  const std::optional<std::uint32_t> dir = table.FindOrCreateDir(path);
  Check(dir && *dir < table.dirCount() && table.dirCount() >= dirs);
  const std::uint32_t afterAdd = table.dirCount();
  Check(table.FindOrCreateDir(path) == dir && table.dirCount() == afterAdd);
  const sdf::DirRecord& record = table.records()[*dir];
  Check(!record.entries.empty());
  const sdf::EntryRecord& added = record.entries.back();
  std::size_t lastSeparator = path.size();
  while (lastSeparator > 0 && !IsTreeSeparator(path[lastSeparator - 1])) --lastSeparator;
  Check(!added.IsDirectory());
  Check(added.name == sdf::ToUpperAscii(path.substr(lastSeparator)));
  Check(added.fullPath == sdf::ToUpperAscii(path));
  std::string native(path);
  std::replace(native.begin(), native.end(), '\\', '/');
  Check(added.sourcePath == native);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Tree& tree = TheTree();
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> paths;
  for (std::size_t start = 0; start <= input.size() && paths.size() < kMaxPaths;) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string path(input.substr(start, end - start));
    if (!path.empty() && path.front() == '@') path.replace(0, 1, tree.base.native());
    paths.push_back(std::move(path));
    start = end + 1;
  }

  sdf::FileList list(tree.base);
  Check(list.baseDir() == tree.base);
  sdf::DirTable table;
  sdf::DirTable unchecked;
  for (const std::string& path : paths) {
    if (const std::optional<std::string> relative = list.RelativeToBase(path)) {
      if (!relative->empty()) CheckRelative(tree.base, *relative);
    }

    // Every way into the list: a drop, a selection of one file, a selection of a name in a
    // directory (split at the last '/'), the walk of a directory.
    const std::size_t slash = path.rfind('/');
    const fs::path directory = slash == std::string::npos ? "" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (const sdf::ListChange& change :
         {list.AddDroppedItems({fs::path(path)}), list.AddSelection(fs::path(path)),
          list.AddSelection(directory, {name}), list.AddDirectoryTree(path)}) {
      Check(change.added <= list.size());
      for (const sdf::Problem& problem : change.refused) Check(!problem.reason.empty());
    }

    CheckTreeEntry(table, path);
    // Directories for a path the rules accept get proper names; any other string must only be
    // survived, so it goes to a tree of its own.
    sdf::DirTable& dirs = TreeAccepts(path) ? table : unchecked;
    if (const std::optional<std::uint32_t> dir = dirs.FindOrCreateDir(path)) {
      Check(*dir < dirs.dirCount());
    }
  }
  for (const std::string& entry : list.entries()) CheckEntry(tree.base, entry);
  CheckTable(table);
  return 0;
}
