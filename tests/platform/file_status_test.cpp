#include "platform/file_status.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::TempDir;

struct Answer {
  std::optional<FileStatus> status;
  std::error_code error;
  bool operator==(const Answer&) const = default;
};

Answer ByPath(const TempDir& dir, std::string_view relative) {
  Answer answer;
  answer.status = RegularFileStatus(dir / relative, answer.error);
  return answer;
}

Answer Below(const FileStatusesBelow& below, std::string_view relative) {
  Answer answer;
  answer.status = below.Of(relative, answer.error);
  return answer;
}

// The size alone, as the status's size.
Answer SizeBelow(const FileStatusesBelow& below, std::string_view relative) {
  Answer answer;
  if (auto size = below.SizeOf(relative, answer.error)) {
    answer.status.emplace();
    answer.status->size = *size;
  }
  return answer;
}

Answer SizeOnly(Answer answer) {
  if (answer.status) answer.status = FileStatus{.size = answer.status->size};
  return answer;
}

// The status of the file opened by `relative`, from the open file.
Answer Opened(const FileStatusesBelow& below, const TempDir& dir, std::string_view relative) {
  Answer answer;
  auto file = File::OpenForReading(dir / relative, answer.error);
  if (file) answer.status = below.OfOpened(relative, *file, answer.error);
  return answer;
}

// A tree of several directories with files of many sizes, one of them empty, one name beyond
// ASCII and a second name of one file; the relative paths of its files.
std::vector<std::string> WriteTree(const TempDir& dir) {
  std::vector<std::string> files;
  for (const std::string folder : {"", "sub/", "sub/deeper/", "other/"}) {
    for (int i = 0; i < 40; ++i) {
      const std::string relative = folder + "file" + std::to_string(i) + ".bin";
      dir.Write(relative, std::string(static_cast<std::size_t>(i * 37), 'x'));
      files.push_back(relative);
    }
  }
  const std::string nonAscii = "sub/Gr\u00fc\u00dfe.txt";  // UTF-8, as the queries take it
  dir.Write(nonAscii, "non-ASCII");
  files.push_back(nonAscii);
  std::filesystem::create_hard_link(dir / "sub/file7.bin", dir / "other/second name.bin");
  files.push_back("other/second name.bin");
  return files;
}

// Every file of a tree has the status that its own query gives, and that its open handle gives:
// the same size, times, volume and file index. A rebuild index written with one of them is read
// with another.
TEST(FileStatusesBelowTest, AnswersForEveryFileAsTheFileItself) {
  TempDir dir;
  const std::vector<std::string> files = WriteTree(dir);
  const FileStatusesBelow below(dir.path());
  for (const std::string& relative : files) {
    const Answer expected = ByPath(dir, relative);
    ASSERT_TRUE(expected.status) << relative << ": " << expected.error.message();
    EXPECT_EQ(Below(below, relative), expected) << relative;
    std::error_code error;
    const auto opened = File::OpenForReading(dir / relative, error);
    ASSERT_TRUE(opened) << relative << ": " << error.message();
    EXPECT_EQ(StatusOf(*opened, error), expected.status) << relative;
  }
  EXPECT_EQ(Below(below, "other/second name.bin").status->inode,
            Below(below, "sub/file7.bin").status->inode);
}

// A file opened by its name answers as the name does, and its size alone is the status's size,
// when the open comes first in a directory as in the full build that records a tree.
TEST(FileStatusesBelowTest, AnOpenFileAndASizeAloneAnswerAsTheName) {
  TempDir dir;
  const std::vector<std::string> files = WriteTree(dir);
  const FileStatusesBelow below(dir.path());
  std::vector<Answer> opened;
  for (const std::string& relative : files) opened.push_back(Opened(below, dir, relative));
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Answer expected = ByPath(dir, files[i]);
    ASSERT_TRUE(opened[i].status) << files[i] << ": " << opened[i].error.message();
    EXPECT_EQ(opened[i], expected) << files[i];
    EXPECT_EQ(SizeBelow(below, files[i]), SizeOnly(expected)) << files[i];
  }
}

// Threads that ask at once about the same directories, as a rebuild's workers do, all get the
// answers of the files themselves.
TEST(FileStatusesBelowTest, ThreadsAskingAtOnceGetTheSameAnswers) {
  TempDir dir;
  const std::vector<std::string> files = WriteTree(dir);
  std::vector<Answer> expected;
  for (const std::string& relative : files) expected.push_back(ByPath(dir, relative));

  const FileStatusesBelow below(dir.path());
  constexpr int kThreads = 8;
  std::vector<std::vector<Answer>> answers(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // Each from another place in the list, so that first queries of a directory meet.
      for (std::size_t i = 0; i < files.size(); ++i) {
        const std::size_t at = (i + static_cast<std::size_t>(t) * 13) % files.size();
        answers[t].push_back(Below(below, files[at]));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::size_t at = (i + static_cast<std::size_t>(t) * 13) % files.size();
      EXPECT_EQ(answers[t][i], expected[at]) << files[at] << " in thread " << t;
    }
  }
}

// A change shows under every name of the file and while the writer still holds it open, in a
// directory's first query and in later ones: a rebuild that was shown the old status would keep
// the old content. This is why the statuses are not taken from directory listings: on NTFS a
// directory's entry keeps the old size and times in both cases.
TEST(FileStatusesBelowTest, AChangeShowsUnderEveryNameAndWhileTheFileIsOpen) {
  TempDir dir;
  dir.Write("one/name.txt", "first");
  dir.Write("two/unrelated.txt", "other");
  std::filesystem::create_hard_link(dir / "one/name.txt", dir / "two/other name.txt");
  std::error_code error;
  const auto before = RegularFileStatus(dir / "two/other name.txt", error);
  ASSERT_TRUE(before) << error.message();
  dir.Write("one/name.txt", "changed through the first name");

  auto writing = File::CreateNew(dir / "two/growing.txt", error);
  ASSERT_TRUE(writing) << error.message();
  ASSERT_TRUE(writing->Write(test_support::Bytes("written, still open"), error));

  const FileStatusesBelow below(dir.path());
  ASSERT_TRUE(Below(below, "two/unrelated.txt").status);  // the directory's first query
  const Answer linked = Below(below, "two/other name.txt");
  ASSERT_TRUE(linked.status) << linked.error.message();
  EXPECT_EQ(linked.status->size, std::string_view("changed through the first name").size());
  EXPECT_NE(linked.status, before);
  EXPECT_EQ(linked, ByPath(dir, "two/other name.txt"));
  const Answer open = Below(below, "two/growing.txt");
  ASSERT_TRUE(open.status) << open.error.message();
  EXPECT_EQ(open.status->size, std::string_view("written, still open").size());
  EXPECT_EQ(open, ByPath(dir, "two/growing.txt"));
  ASSERT_TRUE(writing->Close(error));
}

#ifdef _WIN32
// The system reads the target as it is, where '/' is no separator. Wine says yes and makes
// nothing, hence the look.
bool MakeFileLink(std::filesystem::path target, const std::filesystem::path& link) {
  return ::CreateSymbolicLinkW(link.c_str(), target.make_preferred().c_str(),
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
         ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}
#else
bool MakeFileLink(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code error;
  std::filesystem::create_symlink(target, link, error);
  return !error;
}
#endif

// Odd spellings and odd files get the answer of a query by their path, errors included: files
// that came after the directory was first asked about, other spellings of a name, directories,
// what is missing and what is reached through a link.
TEST(FileStatusesBelowTest, OddNamesAndLateFilesAreAnsweredAsByPath) {
  TempDir dir;
  dir.Write("a.txt", "alpha");
  dir.Write("empty", "");
  dir.Write("sub/b.txt", "beta");
  const bool linked = MakeFileLink(dir / "sub/b.txt", dir / "link.txt");
  const FileStatusesBelow below(dir.path());
  ASSERT_TRUE(Below(below, "a.txt").status);
  ASSERT_TRUE(Below(below, "sub/b.txt").status);
  dir.Write("late.txt", "came after the first queries");
  dir.Write("sub/late.txt", "so did this");

  std::vector<std::string> queries = {"late.txt", "sub/late.txt", "A.TXT",        "sub/B.txt",
                                      "a.txt.",   "a.txt ",       "empty",        "sub",
                                      "sub/",     "./a.txt",      "sub/../a.txt", "sub//b.txt",
                                      "a.txt/x",  "missing",      "sub/missing",  "missing/a.txt",
                                      ".",        "/a.txt",       "a.txt:stream"};
  if (linked) queries.push_back("link.txt");
  for (const std::string& relative : queries) {
    EXPECT_EQ(Below(below, relative), ByPath(dir, relative)) << '"' << relative << '"';
    EXPECT_EQ(SizeBelow(below, relative), SizeOnly(ByPath(dir, relative)))
        << "size of \"" << relative << '"';
  }
  EXPECT_TRUE(Below(below, "late.txt").status);
  EXPECT_EQ(Below(below, "sub").error, std::errc::is_a_directory);
  EXPECT_EQ(Below(below, "missing").error, std::errc::no_such_file_or_directory);
  if (linked) {
    // Links are followed: the status is the target's, and so is the status of the file opened
    // through one in the same directory.
    EXPECT_EQ(Below(below, "link.txt").status, Below(below, "sub/b.txt").status);
    EXPECT_EQ(SizeBelow(below, "link.txt").status->size, 4u);
    EXPECT_EQ(Opened(below, dir, "link.txt"), Below(below, "sub/b.txt"));
  }
#ifdef _WIN32
  // Another spelling of a name is the same file on Windows.
  EXPECT_EQ(Below(below, "A.TXT").status, Below(below, "a.txt").status);
#endif
}

}  // namespace
}  // namespace sdf
