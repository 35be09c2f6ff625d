// Paths longer than MAX_PATH on Windows: a tree whose files lie more than 300 characters deep
// goes through pack, list, verify --against and extract whole. The tree is made and read back
// here with the extended-length form directly, so that the fixture does not depend on the code
// under test.
#ifdef _WIN32
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/path_text.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

namespace fs = std::filesystem;
using test_support::RunProgram;
using test_support::TempDir;
using ::testing::HasSubstr;

// The system takes an extended-length path literally: '\\' only.
std::wstring Extended(const fs::path& path) {
  std::wstring full = fs::absolute(path).wstring();
  std::replace(full.begin(), full.end(), L'/', L'\\');
  return L"\\\\?\\" + full;
}

void MakeDirectory(const fs::path& path) {
  ASSERT_TRUE(::CreateDirectoryW(Extended(path).c_str(), nullptr) ||
              ::GetLastError() == ERROR_ALREADY_EXISTS)
      << Utf8FromPath(path) << ": " << ::GetLastError();
}

void WriteFile(const fs::path& path, const std::string& content) {
  HANDLE file = ::CreateFileW(Extended(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << Utf8FromPath(path) << ": " << ::GetLastError();
  DWORD written = 0;
  EXPECT_TRUE(::WriteFile(file, content.data(), DWORD(content.size()), &written, nullptr));
  ::CloseHandle(file);
}

// The content of the file at `path`, or "(unreadable)".
std::string ReadFile(const fs::path& path) {
  HANDLE file = ::CreateFileW(Extended(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(unreadable)";
  char buffer[256];
  DWORD got = 0;
  const bool read = ::ReadFile(file, buffer, sizeof buffer, &got, nullptr);
  ::CloseHandle(file);
  return read ? std::string(buffer, got) : "(unreadable)";
}

// Removes the tree below `path`, which the standard library cannot reach.
void RemoveTree(const fs::path& path) {
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((Extended(path) + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path / name);
      } else {
        ::DeleteFileW(Extended(path / name).c_str());
      }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(Extended(path).c_str());
}

// A directory name of 60 characters.
std::string Long(char letter) {
  return std::string(1, letter) + std::string(59, 'x');
}

TEST(LongPathTest, FilesDeeperThanMaxPathArePackedListedVerifiedAndExtracted) {
  TempDir dir;
  // The base lies deep, so that the entries below it (at most 255 characters) end past 300.
  const fs::path base = dir / "base";
  const fs::path deepBase = base / Long('a') / Long('b');
  const std::string inner = Long('c') + "/" + Long('d') + "/" + Long('e');
  const fs::path deep =
      deepBase / PathFromUtf8(Long('c')) / PathFromUtf8(Long('d')) / PathFromUtf8(Long('e'));
  for (const fs::path& level : {base, base / Long('a'), deepBase, deepBase / Long('c'),
                                deepBase / Long('c') / Long('d'), deep}) {
    MakeDirectory(level);
  }
  ASSERT_GT(fs::absolute(deep / "one.txt").native().size(), 300u);
  const std::map<std::string, std::string> files = {{inner + "/one.txt", "one"},
                                                    {inner + "/two.txt", "two"},
                                                    {inner + "/three.txt", "three"},
                                                    {"top.txt", "top"}};
  for (const auto& [name, content] : files) WriteFile(deepBase / PathFromUtf8(name), content);
  const std::string baseText = Utf8FromPath(fs::absolute(deepBase));

  // Named by a long path, and reached by the walk from the base.
  auto pack = RunProgram(
      SDF_BINARY, {"pack", "-C", baseText, "-o", "game.sdf", Long('c'), "top.txt"}, dir.path());
  EXPECT_EQ(pack.status, 0) << pack.err;
  EXPECT_EQ(pack.err, "");

  auto list = RunProgram(SDF_BINARY, {"list", "game.sdf"}, dir.path());
  EXPECT_EQ(list.status, 0) << list.err;
  for (const char* name : {"ONE.TXT", "TWO.TXT", "THREE.TXT", "TOP.TXT"}) {
    EXPECT_THAT(list.out, HasSubstr(name));
  }

  auto verify = RunProgram(SDF_BINARY, {"verify", "game.sdf", "--against", baseText}, dir.path());
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_THAT(verify.out, HasSubstr("OK, 4 files"));

  // Extracted into a directory that is itself past the limit.
  const fs::path out = base / Long('a') / Long('f');
  const std::string outText = Utf8FromPath(fs::absolute(out)) + "\\" + Long('g');
  auto extract = RunProgram(SDF_BINARY, {"extract", "game.sdf", "-C", outText}, dir.path());
  EXPECT_EQ(extract.status, 0) << extract.err;
  const fs::path extracted = out / Long('g');
  EXPECT_EQ(ReadFile(extracted / "TOP.TXT"), "top");
  const fs::path deepOut =
      extracted / PathFromUtf8(Long('c')) / PathFromUtf8(Long('d')) / PathFromUtf8(Long('e'));
  for (const auto& [name, content] : {std::pair{"ONE.TXT", "one"}, std::pair{"TWO.TXT", "two"},
                                      std::pair{"THREE.TXT", "three"}}) {
    // The names in the archive are upper case; Windows finds them in any case.
    EXPECT_EQ(ReadFile(deepOut / name), content) << name;
  }
  RemoveTree(base);
}

}  // namespace
}  // namespace sdf
#endif
