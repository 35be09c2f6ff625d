/*
 * Runs the replacing write against a real POSIX file system: Create opens a temporary file in a
 * work directory beside the file to be replaced, Write fills it, and Commit renames it over that
 * file. The tests go through these steps directly or by the helper Replace, then compare bytes,
 * modes, owners and the names left behind. A TempDir of its own keeps one scenario from seeing
 * another's files. Where the rights of a user matter, the test forks a child or skips itself,
 * because root passes the permission checks.
 */
#include "platform/replacing_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace sdf {
namespace {

namespace fs = std::filesystem;
using test_support::Bytes;
using ::testing::ElementsAre;
using test_support::FileNames;
using ::testing::IsEmpty;
using test_support::ReadBytes;
using test_support::TempDir;

// Serves as user id and as group id. The calls take the bare number, so no account with it has to
// exist.
constexpr uid_t kNobody = 65534;

// The temporary files left anywhere below `dir`.
std::vector<std::string> Temporaries(const fs::path& dir) {
  std::vector<std::string> found;
  // Recursive because a temporary file lies one level down, in a work directory, where a flat
  // listing of `dir` would miss it.
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    const std::string name = item.path().filename().string();
    if (IsReplacingFileTemporaryName(name)) found.push_back(name);
  }
  return found;
}

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Drops the file type bits and keeps the permissions with setuid, setgid and sticky. As stat
  // follows links, a link's name gives the mode of the file behind it.
  return info.st_mode & 07777;
}

mode_t CurrentUmask() {
  // The umask can be read only by setting it, so it is 0 for a moment and then put back. It
  // belongs to the whole process: a file made by another thread in between would get too wide a
  // mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Writes `content` to `target` through a ReplacingFile; the system's reason on failure.
std::error_code Replace(const fs::path& target, std::string_view content,
                        fs::path* temporaryDir = nullptr, const ReplaceOptions& options = {}) {
  std::error_code error;
  auto out = ReplacingFile::Create(target, options, error);
  if (!out) return error;
  if (temporaryDir) *temporaryDir = out->temporaryPath().parent_path().parent_path();
  if (!out->file().Write(Bytes(content), error)) return error;
  // The result is left to `error`, which therefore has to be clear after a successful commit. On
  // the early returns above, the destructor of `out` discards what was written.
  out->Commit(error);
  return error;
}

// Every rule of a replacing write, one case each: what is there before, the target named, and
// where the new content must be (or that the write fails and nothing changes).
TEST(ReplacingFileTest, ReplaceRules) {
  // File names commonly end at 255 bytes. A temporary name made by adding six or more bytes to the
  // target's would fail here: 250 + 6 = 256. The 255-byte name leaves no room for even one.
  const std::string longName(250, 'n');
  const std::string longestName(255, 'N');
  struct Case {
    const char* label;
    std::function<void(const TempDir&)> setUp;
    std::string target;
    std::string written;  // where the new content lands; empty when the write must fail
    std::errc failure = {};
    // Runs after a refused write as well as after a successful one, so it can also show that the
    // old state survived.
    std::function<void(const TempDir&)> check = nullptr;
  };
  const Case cases[] = {
      {"a new file follows the umask",
       [](const TempDir&) {},
       "new.bin",
       "new.bin",
       {},
       [](const TempDir& dir) { EXPECT_EQ(ModeOf(dir / "new.bin"), 0666 & ~CurrentUmask()); }},
      {"mode 0640 is kept",
       [](const TempDir& dir) { fs::permissions(dir.Write("t.bin", "old"), fs::perms(0640)); },
       "t.bin",
       "t.bin",
       {},
       [](const TempDir& dir) { EXPECT_EQ(ModeOf(dir / "t.bin"), 0640u); }},
      {"mode 0600 is kept",
       [](const TempDir& dir) { fs::permissions(dir.Write("t.bin", "old"), fs::perms(0600)); },
       "t.bin",
       "t.bin",
       {},
       [](const TempDir& dir) { EXPECT_EQ(ModeOf(dir / "t.bin"), 0600u); }},
      {"a link stays a link and the file it points to is replaced",
       [](const TempDir& dir) {
         fs::permissions(dir.Write("real/t.bin", "old"), fs::perms(0640));
         fs::create_symlink("real/t.bin", dir / "link");
       },
       "link",
       "real/t.bin",
       {},
       [](const TempDir& dir) {
         EXPECT_TRUE(fs::is_symlink(dir / "link"));
         EXPECT_EQ(ModeOf(dir / "real/t.bin"), 0640u);
       }},
      {"a chain of links",
       [](const TempDir& dir) {
         dir.Write("real/t.bin", "old");
         fs::create_directory(dir / "real2");
         // A relative link counts from the directory that holds it. link2 leads to real2/link1,
         // whose "../real/t.bin" then means real/t.bin in the test's directory; taken from the
         // place of link2 it would point outside it.
         fs::create_symlink("../real/t.bin", dir / "real2" / "link1");
         fs::create_symlink("real2/link1", dir / "link2");
       },
       "link2",
       "real/t.bin",
       {},
       [](const TempDir& dir) {
         EXPECT_TRUE(fs::is_symlink(dir / "link2"));
         EXPECT_TRUE(fs::is_symlink(dir / "real2/link1"));
       }},
      {"a dangling link gets the file it points to",
       [](const TempDir& dir) {
         // Only the file may be missing. Without its directory the write would fail, as in the
         // last case of the table.
         fs::create_directory(dir / "real");
         fs::create_symlink("real/missing.bin", dir / "link");
       },
       "link",
       "real/missing.bin",
       {},
       [](const TempDir& dir) { EXPECT_TRUE(fs::is_symlink(dir / "link")); }},
      {"a hard link is split: the other name keeps the old content",
       [](const TempDir& dir) {
         // The rename puts a new file under the name t.bin, while other.bin still refers to the
         // old one. Writing in place would change both.
         dir.Write("t.bin", "old");
         fs::create_hard_link(dir / "t.bin", dir / "other.bin");
       },
       "t.bin",
       "t.bin",
       {},
       [](const TempDir& dir) { EXPECT_EQ(ReadBytes(dir / "other.bin"), Bytes("old")); }},
      {"a 250-byte name", [&](const TempDir& dir) { dir.Write(longName, "old"); }, longName,
       longName},
      {"a 255-byte name", [](const TempDir&) {}, longestName, longestName},
      {"a directory is not replaced", [](const TempDir& dir) { dir.Write("t.bin/inside", "old"); },
       "t.bin", "", std::errc::is_a_directory,
       [](const TempDir& dir) { EXPECT_EQ(ReadBytes(dir / "t.bin/inside"), Bytes("old")); }},
      {"a FIFO is not replaced and does not block",
       [](const TempDir& dir) { ASSERT_EQ(::mkfifo((dir / "t.bin").c_str(), 0600), 0); }, "t.bin",
       "", std::errc::invalid_argument,
       [](const TempDir& dir) { EXPECT_TRUE(fs::is_fifo(dir / "t.bin")); }},
      {"a missing directory", [](const TempDir&) {}, "missing/t.bin", "",
       std::errc::no_such_file_or_directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    c.setUp(dir);
    fs::path temporaryDir;
    const std::error_code error = Replace(dir / c.target, "new content", &temporaryDir);
    if (c.written.empty()) {
      // Comparing an error_code with an errc goes by meaning, so the system's own EISDIR equals
      // is_a_directory.
      EXPECT_EQ(error, c.failure) << error.message();
    } else {
      EXPECT_FALSE(error) << error.message();
      EXPECT_EQ(ReadBytes(dir / c.written), Bytes("new content"));
      // A rename works only within one file system, so the temporary file must be beside the file
      // behind the link, not beside the link: for "link" that is real. Both sides are made
      // canonical since the spelling may differ.
      EXPECT_EQ(fs::canonical(temporaryDir), fs::canonical((dir / c.written).parent_path()))
          << "beside the file replaced";
    }
    if (c.check) c.check(dir);
    EXPECT_THAT(Temporaries(dir.path()), IsEmpty());
  }
}

TEST(ReplacingFileTest, TemporaryNamesAreShortHiddenAndOfFixedLength) {
  TempDir dir;
  std::error_code error;
  // Target names of 255 bytes and of one byte must give temporary names of equal length, which
  // shows that the target's name does not enter into it.
  auto first = ReplacingFile::Create(dir / std::string(255, 'x'), error);
  auto second = ReplacingFile::Create(dir / "y", error);
  ASSERT_TRUE(first && second);
  const std::string a = first->temporaryPath().filename().string();
  const std::string b = second->temporaryPath().filename().string();
  EXPECT_EQ(a.size(), b.size());
  EXPECT_NE(a, b);
  EXPECT_EQ(a.front(), '.');
  EXPECT_TRUE(IsReplacingFileTemporaryName(a));
  // Near misses of the pattern: nothing after the prefix, five characters, seven, a dash among
  // six, no leading dot. A looser match would take in other files that merely begin alike.
  for (const char* name : {".sdf-", ".sdf-ABCDE", ".sdf-ABCDEFG", ".sdf-AB-DEF", "sdf-ABCDEF",
                           ".sdf-lock-0123456789abcdef", ".Game0.SDF.tmp-12-0-0"}) {
    EXPECT_FALSE(IsReplacingFileTemporaryName(name)) << name;
  }
  EXPECT_FALSE(IsReplacingFileTemporaryName(".sdf-4711-0.tmp"));
}

TEST(ReplacingFileTest, CommitReplacesTheTargetAtOnce) {
  // What the directory shows must not depend on whether the commit also syncs.
  for (bool sync : {true, false}) {
    TempDir dir;
    dir.Write("target", "old");
    std::error_code error;
    auto out = ReplacingFile::Create(dir / "target", ReplaceOptions{.syncOnCommit = sync}, error);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->file().Write(Bytes("new content"), error));
    EXPECT_EQ(ReadBytes(dir / "target"), Bytes("old")) << "untouched until the commit";
    ASSERT_TRUE(out->Commit(error)) << error.message();
    EXPECT_EQ(ReadBytes(dir / "target"), Bytes("new content"));
    // `out` is still alive here, so Commit itself has to remove the work directory; waiting for
    // the destructor would fail this check.
    EXPECT_THAT(FileNames(dir.path()), ElementsAre("target"));
  }
}

TEST(ReplacingFileTest, WithoutCommitNothingChangesAndNothingIsLeft) {
  TempDir dir;
  dir.Write("target", "old");
  {
    std::error_code error;
    // The inner block ends the life of `out` before the checks, because its destructor does the
    // clean-up when there was no commit.
    auto out = ReplacingFile::Create(dir / "target", error);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->file().Write(Bytes("half"), error));
  }
  EXPECT_EQ(ReadBytes(dir / "target"), Bytes("old"));
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("target"));
}

TEST(ReplacingFileTest, FailedRenameKeepsTheTarget) {
  TempDir dir;
  dir.Write("target", "old");
  std::error_code error;
  // Created while the target is still a regular file, so that the obstacle appears between Create
  // and Commit and the rename itself has to fail.
  auto out = ReplacingFile::Create(dir / "target", error);
  ASSERT_TRUE(out);
  // The target became a directory with something in it: no rename can replace that.
  fs::remove(dir / "target");
  dir.Write("target/inside", "x");
  EXPECT_FALSE(out->Commit(error));
  EXPECT_TRUE(error);
  // Names only the target although `out` still lives: a failed Commit cleans up too.
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("target"));
  EXPECT_EQ(ReadBytes(dir / "target/inside"), Bytes("x"));
}

TEST(ReplacingFileTest, TwoWritersOfOneTargetDoNotMix) {
  TempDir dir;
  std::error_code error;
  auto first = ReplacingFile::Create(dir / "target", error);
  auto second = ReplacingFile::Create(dir / "target", error);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->file().Write(Bytes("first"), error));
  ASSERT_TRUE(second->file().Write(Bytes("second"), error));
  // Commits in the reverse order of creation. The last commit wins whole, so "first" replaces
  // "second", and neither writer may disturb the other's temporary file.
  ASSERT_TRUE(second->Commit(error));
  ASSERT_TRUE(first->Commit(error));
  EXPECT_EQ(ReadBytes(dir / "target"), Bytes("first"));
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("target"));
}

// A file the user may not write is not replaced, although the directory would allow the
// rename. As root the write is tried by a child that has become another user.
TEST(ReplacingFileTest, FileTheUserMayNotWriteIsNotReplaced) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);  // the directory is open to everyone
  const fs::path target = dir.Write("ro.mpd", "old");
  fs::permissions(target, fs::perms(0444));
  // Mode 0444 does not stop root, so as root the attempt would succeed and prove nothing.
  const bool root = ::geteuid() == 0;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the user id is given up, the right to change the group is gone.
    if (root && (::setresgid(kNobody, kNobody, kNobody) != 0 ||
                 ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      ::_exit(2);
    }
    // The child reports by exit status: 0 for the expected refusal, 1 for another outcome, 2 for
    // no change of user. It leaves by _exit, so the destructor of its copy of `dir` does not
    // delete the directory the parent still checks.
    const std::error_code error = Replace(target, "new");
    ::_exit(error == std::errc::permission_denied ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 2) << "cannot become another user";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write was not refused with EACCES";
  EXPECT_EQ(ReadBytes(target), Bytes("old"));
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("ro.mpd"));
}

TEST(ReplacingFileTest, OwnerAndGroupAreKeptWhenRunningAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  TempDir dir;
  const fs::path target = dir.Write("t.bin", "old");
  // The rename brings in a file created by root. Unless owner and group are carried over along
  // with the mode, 0640 would shut the former owner out of their own file.
  ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
  fs::permissions(target, fs::perms(0640));
  // An error_code is true when it holds an error, so false means the write succeeded.
  ASSERT_FALSE(Replace(target, "new"));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_gid, kNobody);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadBytes(target), Bytes("new"));
}

}  // namespace
}  // namespace sdf
