/*
 * Exercises VfsFile on real files in a temporary directory and on archives built in memory or
 * mounted from disk: opening, unscrambling, seeking, writing back and choosing between disk and
 * archive. Scrambled works out the stored form of a file apart from the class, so the tests can
 * compare what the object returns with what lies on disk. Write-mode tests change writableContent
 * and look at the file after Close, another Open or destruction, the points at which edits reach
 * the disk. Tests that alter process-wide state, such as the file size limit or currentContext,
 * put it back before they end.
 */
#include "filelayer/vfs_file.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "archive/keys.h"
#include "filelayer/archive_registry.h"
#include "filelayer/process_context.h"
#include "layout_b_writer.h"
#include "platform/little_endian.h"
#include "scoped_current_dir.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::Bytes;
using test_support::DirNode;
using test_support::FileNode;
using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteLayoutB;

// A rotation by 0 is handled apart because shifting a 32-bit value left by 32 is undefined, and
// key % 32 can be 0.
std::uint32_t RotateRight(std::uint32_t k, unsigned n) {
  return n == 0 ? k : (k >> n) | (k << (32 - n));
}

// The file object's scrambling written out step by step: key = n ^ VfsFileKey, one XOR per
// whole word with the key rolling on, then the last bytes with the key's bytes from the low up.
std::vector<std::byte> Scrambled(std::vector<std::byte> data) {
  // The key depends on the length and never on the data, so the same steps both scramble and
  // unscramble, and changing one byte changes just that byte of the stored form.
  std::uint32_t key = static_cast<std::uint32_t>(data.size()) ^ VfsFileKey;
  std::size_t i = 0;
  for (; data.size() - i >= 4; i += 4) {
    StoreLe32(data.data() + i, LoadLe32(data.data() + i) ^ key);
    // i has not moved on yet, so the count mixed in still includes the word just done. For 7
    // bytes, the first word takes 7 ^ VfsFileKey, the key is rotated and XORed with 7, and the
    // last three bytes take its bits 0-7, 8-15 and 16-23.
    key = RotateRight(key, key % 32) ^ static_cast<std::uint32_t>(data.size() - i);
  }
  for (; i < data.size(); ++i, key >>= 8) data[i] ^= static_cast<std::byte>(key);
  return data;
}

// The values run 3, 10, 17 and so on modulo 256. As 7 is odd, no value repeats within 256 bytes,
// so data taken from a slightly wrong position does not match.
std::vector<std::byte> Pattern(std::size_t n) {
  std::vector<std::byte> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::byte>(i * 7 + 3);
  return bytes;
}

std::string Text(const std::vector<std::byte>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Meant for a freshly opened file, since it reads from the current position. The vector shrinks to
// the count Read returned, so a short read shows up as a shorter result instead of trailing zeros.
std::vector<std::byte> ReadAll(VfsFile& file) {
  std::vector<std::byte> all(file.size());
  all.resize(file.Read(all));
  return all;
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::byte>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete before a test opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Every case of the file object runs in its own directory, which is also the current one, so
// that a relative path means the same on disk and in a mounted archive.
class VfsFileTest : public ::testing::Test {
 protected:
  std::filesystem::path Path(const std::string& relative) const { return dir_ / relative; }

  TempDir dir_;
  // Must stay below dir_: members are built in order and destroyed in reverse, so the directory
  // exists before it becomes current, and the previous one is current again before dir_ is
  // destroyed.
  test_support::ScopedCurrentDir inDir_{dir_.path()};
  // Starts with nothing mounted. A VfsFile built on it is local to a test body and so is gone
  // before this registry is.
  ArchiveRegistry archives_;
};

TEST_F(VfsFileTest, ScrambledFilesReadPlainAndWriteBackAsTheyWere) {
  struct Case {
    std::size_t length;
    const char* shape;
  };
  for (auto [length, shape] : {Case{7, "one word and three single bytes"}, Case{4, "one word"},
                               Case{3, "three single bytes with the start key"}, Case{0, "nothing"},
                               Case{1030, "many words and two bytes"}}) {
    SCOPED_TRACE(shape);
    const std::vector<std::byte> plain = Pattern(length);
    const std::vector<std::byte> stored = Scrambled(plain);
    // Under four bytes there is no whole word and the key never rolls, so each byte meets the next
    // byte of the start key, lowest first. This checks the Scrambled helper itself against a value
    // worked out directly.
    if (length == 3) {
      const std::uint32_t start = 3 ^ VfsFileKey;
      for (int j = 0; j < 3; ++j) EXPECT_EQ(stored[j], plain[j] ^ std::byte(start >> (8 * j)));
    }
    WriteFile(Path("S.BIN"), stored);

    VfsFile file(archives_);
    ASSERT_TRUE(file.Open("S.BIN", VfsRead | VfsScrambled));
    EXPECT_EQ(file.state(), VfsStateScrambled);
    EXPECT_EQ(ReadAll(file), plain);
    // Opened without VfsScrambled, the same file gives its stored bytes untouched: the caller's
    // flag decides, not anything in the file.
    ASSERT_TRUE(file.Open("S.BIN", VfsRead));
    EXPECT_EQ(file.state(), 0u);
    EXPECT_EQ(ReadAll(file), stored);

    // Nothing is edited here, so closing has to reproduce the stored bytes exactly; the length is
    // unchanged and therefore so is the start key.
    ASSERT_TRUE(file.Open("S.BIN", VfsWrite | VfsScrambled));
    EXPECT_EQ(std::vector<std::byte>(file.writableContent().begin(), file.writableContent().end()),
              plain);
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(ReadBytes(Path("S.BIN")), stored);
  }
}

// One sequence of reads and seeks, run over the same 300 bytes held in each way the object
// can hold them; every way must answer alike.
TEST_F(VfsFileTest, ReadAndSeekAnswerAlikeForEverySource) {
  const std::vector<std::byte> plain = Pattern(300);
  WriteFile(Path("PLAIN.BIN"), plain);
  WriteFile(Path("SCRAMBLED.BIN"), Scrambled(plain));
  // The settings used to scramble the image must be given again when mounting it. The source table
  // asks for this entry in lower case, which works because archive lookups ignore case.
  archives_.MountImage(
      WriteLayoutB({DirNode("IN", {FileNode("ARCHIVE.BIN", Text(plain))})}, {0x77, 0x1F, true})
          .bytes,
      {0x77, 0x1F, true});
  struct Source {
    const char* path;
    std::uint32_t flags;
    std::uint32_t state;
  };
  const Source sources[] = {
      {"PLAIN.BIN", VfsRead, 0},
      {"SCRAMBLED.BIN", VfsRead | VfsScrambled, VfsStateScrambled},
      {"in/archive.bin", VfsRead, VfsStateInArchive},
      {"PLAIN.BIN", VfsWrite, 0},
  };
  struct Step {
    char op;  // 'r' read a bytes, 's' seek a from origin b
    std::int32_t a;
    int b;
    std::int64_t result;  // bytes read, or 1/0 for a seek's true/false
    std::uint32_t position;
  };
  // Origins 0, 1 and 2 count from the start, the current position and the end; 3 is refused. From
  // the end the offset is subtracted, so 10 gives 290 and -100 gives 400. A position past the end
  // is accepted and reads 0 bytes. One below zero is refused and leaves the position alone: from
  // 257, a step of -258 fails and 257 stays.
  const Step steps[] = {
      {'r', 0, 0, 0, 0},      {'s', 4, 0, 1, 4},       {'r', 4, 0, 4, 8},
      {'s', 10, 2, 1, 290},   {'r', 4096, 0, 10, 300}, {'r', 1, 0, 0, 300},
      {'s', 0, 3, 0, 300},    {'s', 100, 2, 1, 200},   {'r', 4096, 0, 100, 300},
      {'s', -50, 1, 1, 250},  {'r', 7, 0, 7, 257},     {'s', -1, 0, 0, 257},
      {'s', -258, 1, 0, 257}, {'s', 400, 0, 1, 400},   {'r', 5, 0, 0, 400},
      {'s', -100, 2, 1, 400}, {'s', 0, 0, 1, 0},       {'r', 300, 0, 300, 300},
  };
  for (const Source& source : sources) {
    SCOPED_TRACE(source.path);
    VfsFile file(archives_);
    ASSERT_TRUE(file.Open(source.path, source.flags));
    EXPECT_EQ(file.state(), source.state);
    EXPECT_EQ(file.size(), 300u);
    EXPECT_EQ(file.openSize(), 300u);
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      const Step& step = steps[i];
      SCOPED_TRACE(i);
      const std::uint32_t before = file.position();
      if (step.op == 's') {
        EXPECT_EQ(file.Seek(step.a, step.b), step.result == 1);
      } else {
        std::vector<std::byte> buffer(static_cast<std::size_t>(step.a));
        const std::uint32_t got = file.Read(buffer);
        ASSERT_EQ(got, step.result);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + got, plain.begin() + before));
      }
      EXPECT_EQ(file.position(), step.position);
    }
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.Close());
    EXPECT_FALSE(file.isOpen());
    std::byte four[4];
    EXPECT_EQ(file.Read(four), 0u);
  }
  // The last source opened this file for writing and closed it without an edit, which must leave
  // its bytes as they were.
  EXPECT_EQ(ReadBytes(Path("PLAIN.BIN")), plain);
}

TEST_F(VfsFileTest, FailedOpensLeaveTheObjectClosed) {
  dir_.Write("FILE", "x");
  std::filesystem::create_directory(Path("DIR"));
  struct Case {
    const char* name;
    std::string path;
    std::uint32_t flags;
  };
  // The path with a 0 byte needs its explicit length of 10, because a string built from the bare
  // literal would stop at "FILE". That file exists, so a path cut short there would open by
  // mistake. FILE/NEW.DAT fails because FILE is a regular file and cannot become a directory.
  const Case cases[] = {
      {"missing, no archive", "MISSING.MP3", VfsRead},
      {"a directory", "DIR", VfsRead},
      {"no flags", "FILE", 0},
      {"empty path", "", VfsRead},
      {"a 0 byte cutting the path short", std::string("FILE\0.MORE", 10), VfsRead},
      {"write below a file", "FILE/NEW.DAT", VfsWrite},
      {"write to a directory", "DIR", VfsWrite},
  };
  for (const Case& c : cases) {
    VfsFile file(archives_);
    ASSERT_TRUE(file.Open("FILE", VfsRead));  // a failed open also closes what was open
    EXPECT_FALSE(file.Open(c.path, c.flags)) << c.name;
    EXPECT_FALSE(file.isOpen()) << c.name;
    EXPECT_EQ(file.openFlags(), 0u) << c.name;
    EXPECT_TRUE(file.content().empty()) << c.name;
    EXPECT_FALSE(file.Close()) << c.name;
  }
}

// Neither mmap nor a Windows file mapping accepts a length of zero, so an empty file has to open
// without one. With VfsScrambled there is no byte to transform, and closing must leave the file
// empty.
TEST_F(VfsFileTest, AnEmptyFileOpensEmptyForReadingAndWriting) {
  dir_.Write("EMPTY.MP3", "");
  VfsFile file(archives_);
  ASSERT_TRUE(file.Open("EMPTY.MP3", VfsRead));
  EXPECT_EQ(file.size(), 0u);
  std::byte eight[8];
  EXPECT_EQ(file.Read(eight), 0u);
  ASSERT_TRUE(file.Open("EMPTY.MP3", VfsWrite | VfsScrambled));
  EXPECT_EQ(file.size(), 0u);
  EXPECT_TRUE(file.writableContent().empty());
  EXPECT_TRUE(file.Close());
  EXPECT_TRUE(ReadBytes(Path("EMPTY.MP3")).empty());
}

TEST_F(VfsFileTest, WriteModeMakesTheDirectoriesAndAnEmptyFile) {
  VfsFile file(archives_);
  ASSERT_TRUE(file.Open("A/B/C.DAT", VfsWrite));
  // Checked before Close: the directories and the file already exist once Open returns, even if
  // nothing is ever written.
  EXPECT_TRUE(std::filesystem::is_directory(Path("A/B")));
  EXPECT_TRUE(std::filesystem::is_regular_file(Path("A/B/C.DAT")));
  EXPECT_EQ(file.size(), 0u);
  EXPECT_TRUE(file.lastWriteTime().has_value());
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(std::filesystem::file_size(Path("A/B/C.DAT")), 0u);
  // A path of any length.
  std::string deep;
  // Ten names of 12 characters and thirty of 13, slashes included, make 510 characters. That
  // exceeds the classic Windows limit of 260 for a path while each single name stays short.
  for (int i = 0; i < 40; ++i) deep += "directory-" + std::to_string(i) + "/";
  ASSERT_TRUE(file.Open(deep + "LONG.DAT", VfsWrite));
  EXPECT_GT(file.path().size(), 256u);
  EXPECT_TRUE(file.Close());
}

TEST_F(VfsFileTest, EditsAreWrittenBackOnCloseReopenAndDestruction) {
  struct Case {
    const char* name;
    std::uint32_t flags;
    // Ends the object's use of the file. For the destruction case it does nothing, and the end of
    // the inner scope does the work.
    std::function<void(VfsFile&)> finish;
  };
  const Case cases[] = {
      {"close", VfsWrite, [](VfsFile& f) { EXPECT_TRUE(f.Close()); }},
      {"close, scrambled", VfsWrite | VfsScrambled, [](VfsFile& f) { EXPECT_TRUE(f.Close()); }},
      {"another open", VfsWrite, [](VfsFile& f) { EXPECT_TRUE(f.Open("OTHER", VfsRead)); }},
      {"destruction", VfsWrite | VfsScrambled, [](VfsFile&) {}},
  };
  // The "another open" case needs this file to exist, because its Open must succeed after the
  // edited file has been written back.
  dir_.Write("OTHER", "o");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool scrambled = (c.flags & VfsScrambled) != 0;
    const std::vector<std::byte> before = Bytes("hello, world");
    WriteFile(Path("EDIT.TXT"), scrambled ? Scrambled(before) : before);
#ifndef _WIN32  // permission bits are POSIX; Windows keeps its attributes by itself
    ::chmod(Path("EDIT.TXT").c_str(), 0640);
#endif
    {
      VfsFile file(archives_);
      ASSERT_TRUE(file.Open("EDIT.TXT", c.flags));
      std::span<std::byte> content = file.writableContent();
      ASSERT_EQ(content.size(), before.size());
      EXPECT_TRUE(std::equal(content.begin(), content.end(), before.begin()));
      content[0] = std::byte{'J'};
      c.finish(file);
    }
    const std::vector<std::byte> after = Bytes("Jello, world");
    EXPECT_EQ(ReadBytes(Path("EDIT.TXT")), scrambled ? Scrambled(after) : after);
#ifndef _WIN32
    // A file created afresh would get its mode from the umask, commonly 0644, so finding 0640
    // shows that the write-back kept the mode set before the open.
    EXPECT_EQ(
        std::filesystem::status(Path("EDIT.TXT")).permissions() & std::filesystem::perms::mask,
        std::filesystem::perms(0640));
#endif
  }
  // Reading never writes.
  VfsFile reader(archives_);
  ASSERT_TRUE(reader.Open("EDIT.TXT", VfsRead));
  EXPECT_TRUE(reader.writableContent().empty());
}

#ifndef _WIN32  // wine's C++ runtime cannot make symbolic links
TEST_F(VfsFileTest, WriteBackThroughALinkKeepsTheLink) {
  dir_.Write("REAL.TXT", "abc");
  // The target is relative and resolves from the link's own directory. Renaming a new file over
  // LINK.TXT would turn the link into a regular file and leave REAL.TXT unchanged, so the checks
  // below look at both.
  std::filesystem::create_symlink("REAL.TXT", Path("LINK.TXT"));
  VfsFile file(archives_);
  ASSERT_TRUE(file.Open("LINK.TXT", VfsWrite));
  file.writableContent()[2] = std::byte{'z'};
  EXPECT_TRUE(file.Close());
  EXPECT_TRUE(std::filesystem::is_symlink(Path("LINK.TXT")));
  EXPECT_EQ(ReadBytes(Path("REAL.TXT")), Bytes("abz"));
}
#endif

// A write-back that cannot complete reports false and leaves the old file exactly as it was.
TEST_F(VfsFileTest, AFailedWriteBackLeavesTheFileAsItWas) {
  const std::vector<std::byte> original = Pattern(100);
  WriteFile(Path("KEEP.BIN"), original);
  VfsFile file(archives_);
  ASSERT_TRUE(file.Open("KEEP.BIN", VfsWrite));
  file.writableContent()[0] = std::byte{0};

#ifdef _WIN32
  // Someone holds the file open without sharing it for deletion: Windows refuses to replace it.
  const HANDLE held = ::CreateFileW(Path("KEEP.BIN").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const bool closed = file.Close();
  ::CloseHandle(held);
#else
  // The system refuses to let this process write files longer than 10 bytes.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // A write past the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored the write fails with an error instead, which Close can report.
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Lowering just the soft limit lets an unprivileged process raise it again afterwards.
  small.rlim_cur = 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked later, so that the limit and the signal handler, which affect
  // the whole process, are restored before any expectation prints.
  const bool closed = file.Close();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
#endif

  EXPECT_FALSE(closed);
  // A failed write-back still closes the object and drops the edit, so the same object can be
  // opened again below.
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(ReadBytes(Path("KEEP.BIN")), original);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"KEEP.BIN"});  // no temporary file left behind

  // The directory gone meanwhile: nothing to write into.
  dir_.Write("GONE/X.BIN", "x");
  ASSERT_TRUE(file.Open("GONE/X.BIN", VfsWrite | VfsScrambled));
  std::filesystem::remove_all(Path("GONE"));
  EXPECT_FALSE(file.Close());
}

TEST_F(VfsFileTest, TheDiskWinsOverArchivesAndTheFirstOpenArchiveOverLaterOnes) {
  struct Case {
    const char* name;
    bool onDisk;
    bool firstOpen;
    bool inFirst;
    bool inSecond;
    const char* expected;  // the content read, nullptr when the open fails
  };
  const Case cases[] = {
      {"disk and both archives", true, true, true, true, "disk"},
      {"both archives", false, true, true, true, "first"},
      {"both, the first closed", false, false, true, true, "second"},
      {"only the second", false, true, false, true, "second"},
      {"only the closed first", false, false, true, false, nullptr},
      {"nowhere", false, true, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Path("DATA"));
    if (c.onDisk) dir_.Write("DATA/X.BIN", "disk");
    // A new registry for each case keeps archives mounted by earlier cases from answering.
    ArchiveRegistry registry;
    // An archive that should lack the file still holds Y.BIN, so the lookup misses by name in a
    // valid archive rather than failing on an empty one.
    auto tree = [](bool has, const char* data) {
      return has ? std::vector<test_support::LayoutBNode>{DirNode("DATA", {FileNode("X.BIN", data)})}
                 : std::vector<test_support::LayoutBNode>{FileNode("Y.BIN", data)};
    };
    // Clearing isOpen leaves the archive in the registry, but lookups pass over it: with both
    // archives holding the file, the second then answers.
    registry.MountImage(WriteLayoutB(tree(c.inFirst, "first"), {1, 1, false}).bytes, {1, 1, false})
        ->isOpen = c.firstOpen;
    registry.MountImage(WriteLayoutB(tree(c.inSecond, "second"), {2, 2, true}).bytes, {2, 2, true});
    VfsFile file(registry);
    const bool opened = file.Open("DATA/X.BIN", VfsRead);
    if (c.expected == nullptr) {
      EXPECT_FALSE(opened);
      continue;
    }
    ASSERT_TRUE(opened);
    EXPECT_EQ(Text(ReadAll(file)), c.expected);
    EXPECT_EQ(file.archive() == nullptr, c.onDisk);
  }
}

TEST_F(VfsFileTest, AnArchiveEntryIsReadThroughItsArchive) {
  const std::string data = std::string(700, 'm') + "!";
  auto image = WriteLayoutB({DirNode("MUSIC", {FileNode("THEME.MPD", data)})}, {9, 0xE7, false});
  auto archive = archives_.MountImage(image.bytes, {9, 0xE7, false});
  const test_support::LayoutBPlacement& placed = image.placements.at("MUSIC/THEME.MPD");

  VfsFile file(archives_);
  ASSERT_TRUE(file.Open("music\\theme.mpd", VfsRead | VfsScrambled));
  // Both bits are set, yet the reads below return the data as it was given to the archive writer.
  // The archive's own key is undone and the file scrambling is not applied on top.
  EXPECT_EQ(file.state(), VfsStateInArchive | VfsStateScrambled);
  EXPECT_EQ(file.archive(), archive.get());
  EXPECT_EQ(file.archiveOffset(), placed.dataOffset);
  // The content view points straight into the archive's image, so the bytes there are still in
  // stored form; Read is what decodes them.
  EXPECT_EQ(file.content().data(), archive->image.data() + placed.dataOffset);
  EXPECT_EQ(file.size(), data.size());
  EXPECT_FALSE(file.lastWriteTime().has_value());
  // Small reads across the 256-byte boundaries of the data's offsets.
  std::string read;
  // The 701 bytes take 100 reads of 7 and one of 1, then a read of 0 ends the loop. As 256 is not
  // a multiple of 7, some reads straddle a boundary where the low byte of the offset wraps.
  std::vector<std::byte> chunk(7);
  while (std::uint32_t got = file.Read(chunk)) read += Text({chunk.begin(), chunk.begin() + got});
  EXPECT_EQ(read, data);
  // A write never reaches into an archive: it makes a disk file.
  ASSERT_TRUE(file.Open("MUSIC/THEME.MPD", VfsWrite));
  EXPECT_EQ(file.archive(), nullptr);
  EXPECT_EQ(file.size(), 0u);
}

TEST_F(VfsFileTest, ADefaultObjectAsksTheArchivesOfTheCurrentContext) {
  ProcessContext context;
  context.archives.MountImage(WriteLayoutB({FileNode("CTX.BIN", "ctx")}, {3, 3, false}).bytes,
                              {3, 3, false});
  ProcessContext* const saved = currentContext;
  // Built before the context is switched, and the same object then fails with no context and
  // succeeds with one. The registry is therefore looked up at each Open and not fixed at
  // construction.
  VfsFile file;
  currentContext = nullptr;
  EXPECT_FALSE(file.Open("CTX.BIN", VfsRead));
  currentContext = &context;
  ASSERT_TRUE(file.Open("CTX.BIN", VfsRead));
  EXPECT_EQ(Text(ReadAll(file)), "ctx");
  // Closed while its context is still current and alive, before the saved pointer goes back for
  // later tests.
  file.Close();
  currentContext = saved;
}

}  // namespace
}  // namespace sdf

namespace sdf {
namespace {

#ifndef _WIN32  // Windows refuses to truncate a mapped file (platform_test)
// Another process may cut a file short while it is open: what is gone reads as nothing, and
// no signal ends the reader. Both mapped sources: a plain disk file and a mounted archive.
TEST_F(VfsFileTest, AFileCutShortWhileOpenReadsShortInsteadOfSignalling) {
  const std::vector<std::byte> data = Pattern(300 * 1024);
  WriteFile(Path("disk.mp3"), data);
  auto image = WriteLayoutB({FileNode("IN.MP3", Text(data))}, {5, 0x33, false});
  WriteFile(Path("mounted.sdf"), image.bytes);
  std::error_code error;
  ASSERT_TRUE(archives_.Mount(Path("mounted.sdf"), {5, 0x33, false}, error)) << error.message();

  // The path opened and the disk file shortened differ for the archive entry: its bytes live
  // inside mounted.sdf, so that is the file to cut.
  struct Case {
    const char* open;
    const char* cut;
  };
  for (auto [open, cut] : {Case{"disk.mp3", "disk.mp3"}, Case{"in.mp3", "mounted.sdf"}}) {
    VfsFile file(archives_);
    ASSERT_TRUE(file.Open(open, VfsRead)) << open;
    std::vector<std::byte> chunk(4096);
    EXPECT_EQ(file.Read(chunk), chunk.size()) << open;
    // On POSIX systems, touching a mapped page that lies wholly past the file's end raises SIGBUS.
    // Cutting to 8192 bytes takes away nearly all of the 300 KiB.
    std::filesystem::resize_file(Path(cut), 8192);
    ASSERT_TRUE(file.Seek(-static_cast<std::int32_t>(chunk.size()), VfsSeekEnd));
    EXPECT_EQ(file.Read(chunk), 0u) << open;
    EXPECT_TRUE(file.Close()) << open;
  }
}
#endif

// Entries that share one run of data are no harm to the library: each read still reads what
// it was asked for, no more.
TEST_F(VfsFileTest, EntriesSharingTheirDataStillReadBoundedPerCall) {
  auto image = WriteLayoutB({FileNode("A.BIN", std::string(1000, 'a')), FileNode("B.BIN", "b")},
                            {7, 0x11, false});
  // B.BIN now claims 1000 bytes at A.BIN's data offset. The data key depends on the archive and
  // the offset, not on the entry, so both names decode the same run of 'a'.
  image.PatchGroup("B.BIN", 1000, image.placements.at("A.BIN").dataOffset, 0);
  archives_.MountImage(image.bytes, {7, 0x11, false});
  for (const char* path : {"A.BIN", "B.BIN"}) {
    VfsFile file(archives_);
    ASSERT_TRUE(file.Open(path, VfsRead)) << path;
    EXPECT_EQ(Text(ReadAll(file)), std::string(1000, 'a')) << path;
  }
}

}  // namespace
}  // namespace sdf
