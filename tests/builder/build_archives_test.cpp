/*
 * Builds pairs of archives from small files in temporary directories and checks the reports, the
 * bytes on disk and the names left in the directory. A list is split by the ending of each name:
 * index 0 of the report is the compressed and scrambled archive, index 1 the stored one. Most
 * tests plant an older archive first and read its bytes, then compare them after a build that
 * skipped, failed or was cancelled. A failure concerns one archive and lets the other be written,
 * while a cancel leaves both as they were.
 */
#include "builder/build_archives.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>

#include "builder/archive_file_image.h"
#include "platform/file_lock.h"
#include "support/archive_contents.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::ArchivedFiles;
using test_support::Bytes;
using ::testing::ElementsAre;
using test_support::FileNames;
using ::testing::HasSubstr;
using test_support::ReadBytes;
using test_support::TempDir;

// Puts an archive at `dir`/`name` as an older build would have left it, holding one file of
// `content`; its bytes, which a build that does not replace it must keep.
std::vector<std::byte> OlderArchive(const TempDir& dir, const std::string& name,
                                    const std::string& content) {
  // The input lies in a directory of its own, so nothing but the finished archive appears in `dir`
  // and listings taken there stay exact.
  TempDir source;
  source.Write("older.txt", content);
  // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_EQ(BuildArchive(dir / name, ArchiveType::kStored, {"older.txt"}, source.path()).status,
            ArchiveReport::Status::kWritten);
  return ReadBytes(dir / name);
}

TEST(BuildArchivesTest, ArchiveNamesFromWhatWasTyped) {
  // One ending is taken off, in any case: "A.SDF.SDF" becomes "A.SDF", and ".Sdf" leaves an empty
  // name. "SDF" has no dot and stays whole.
  const std::pair<const char*, const char*> cases[] = {
      {"Level", "Level"}, {"level.sdf", "level"}, {"A.SDF.SDF", "A.SDF"}, {".Sdf", ""},
      {"", ""},           {"SDF", "SDF"},
  };
  for (auto [typed, base] : cases) EXPECT_EQ(ArchiveBaseName(typed), base) << typed;

  TempDir dir;
  dir.Write("a.txt", "a");
  dir.Write("b.mpd", "b");
  for (auto [typed, base] : cases) {
    // One file of each class, because an archive without files is skipped and would not exist on
    // disk. The empty base name comes up twice and gives "0.SDF" and "1.SDF", so the second of
    // those builds also replaces the archives of the first.
    BuildReport report = BuildArchives(typed, {"a.txt", "b.mpd"}, dir.path());
    ASSERT_TRUE(report.ok()) << typed;
    ASSERT_EQ(report.archives.size(), 2u);
    EXPECT_EQ(report.archives[0].path, dir / (std::string(base) + "0.SDF")) << typed;
    EXPECT_EQ(report.archives[1].path, dir / (std::string(base) + "1.SDF")) << typed;
    EXPECT_TRUE(std::filesystem::exists(report.archives[0].path)) << typed;
    EXPECT_TRUE(std::filesystem::exists(report.archives[1].path)) << typed;
  }
}

TEST(BuildArchivesTest, ClassIsDecidedByTheLastFourCharacters) {
  // The dot counts as one of the four: "THEMEMPD" ends in "EMPD" and is not stored. "MPD" is
  // shorter than the ending itself, ".bnk" is nothing but the ending, and an ending on a directory
  // decides nothing.
  const std::pair<const char*, bool> cases[] = {
      {"Music/Theme.mpd.old", false},
      {"Music/THEMEMPD", false},
      {"MUSIC/THEME.MPD", true},
      {"music/theme.Mpd", true},
      {"Sfx/Main.Bnk", true},
      {"x.MPD/readme.txt", false},
      {"MPD", false},
      {".bnk", true},
  };
  for (auto [entry, stored] : cases) EXPECT_EQ(IsStoredClass(entry), stored) << entry;
}

TEST(BuildArchivesTest, SplitsTheListIntoTwoArchives) {
  TempDir dir;
  dir.Write("Music/Theme.mpd", "theme");
  dir.Write("Music/Theme.mpd.old", "old theme");
  dir.Write("Sfx/Main.Bnk", "bank");
  dir.Write("readme.txt", "read me");
  BuildReport report = BuildArchives(
      "Game", {"Music/Theme.mpd", "Music/Theme.mpd.old", "readme.txt", "Sfx/Main.Bnk"}, dir.path());
  ASSERT_TRUE(report.ok());
  const ArchiveReport& first = report.archives[0];
  const ArchiveReport& second = report.archives[1];
  EXPECT_EQ(first.status, ArchiveReport::Status::kWritten);
  EXPECT_EQ(first.type, ArchiveType::kCompressedScrambled);
  EXPECT_EQ(first.fileCount, 2u);
  // "old theme" has 9 bytes and "read me" 7, which makes 16: the size before compression.
  EXPECT_EQ(first.bytesIn, 16u);
  EXPECT_EQ(first.bytesOut, std::filesystem::file_size(dir / "Game0.SDF"));
  // Names are kept in upper case in the archive, while the class was decided from the name as
  // listed.
  EXPECT_THAT(ArchivedFiles(dir / "Game0.SDF"), ElementsAre("MUSIC/THEME.MPD.OLD", "README.TXT"));
  EXPECT_EQ(second.type, ArchiveType::kStored);
  EXPECT_EQ(second.fileCount, 2u);
  EXPECT_THAT(ArchivedFiles(dir / "Game1.SDF"), ElementsAre("MUSIC/THEME.MPD", "SFX/MAIN.BNK"));
  EXPECT_EQ(OpenArchiveFile(dir / "Game0.SDF").reader->type(), ArchiveType::kCompressedScrambled);
  EXPECT_EQ(OpenArchiveFile(dir / "Game1.SDF").reader->type(), ArchiveType::kStored);
}

TEST(BuildArchivesTest, ArchiveWithoutFilesIsSkippedAndAnOlderOneKept) {
  TempDir dir;
  dir.Write("Music/Theme.mpd", "theme");
  dir.Write("Sfx/Main.Bnk", "bank");
  // Both inputs below belong to the stored archive, so the build has nothing to put into
  // Pack0.SDF.
  const auto olderPack = OlderArchive(dir, "Pack0.SDF", "older first archive");
  BuildReport report = BuildArchives("Pack", {"Music/Theme.mpd", "Sfx/Main.Bnk"}, dir.path());
  // A skipped archive does not spoil the result: ok() holds with one archive skipped, and below
  // with both.
  EXPECT_TRUE(report.ok());
  EXPECT_EQ(report.archives[0].status, ArchiveReport::Status::kSkipped);
  EXPECT_EQ(report.archives[1].status, ArchiveReport::Status::kWritten);
  EXPECT_EQ(ReadBytes(dir / "Pack0.SDF"), olderPack);

  BuildReport empty = BuildArchives("Empty", {}, dir.path());
  EXPECT_TRUE(empty.ok());
  EXPECT_EQ(empty.archives[0].status, ArchiveReport::Status::kSkipped);
  EXPECT_EQ(empty.archives[1].status, ArchiveReport::Status::kSkipped);
  EXPECT_FALSE(std::filesystem::exists(dir / "Empty0.SDF"));
  EXPECT_FALSE(std::filesystem::exists(dir / "Empty1.SDF"));
}

TEST(BuildArchivesTest, TwiceInARowGivesIdenticalBytes) {
  TempDir dir;
  std::vector<std::string> entries;
  for (int i = 0; i < 30; ++i) {
    // Every fifth file, six in all, is an .mpd and goes to the stored archive; the other 24 go to
    // the compressed one. File 0 is empty, so that case is covered too.
    std::string path =
        "d" + std::to_string(i % 4) + "/f" + std::to_string(i) + (i % 5 ? ".dat" : ".mpd");
    dir.Write(path, std::string(std::size_t(i) * 37, char('a' + i % 26)));
    entries.push_back(path);
  }
  ASSERT_TRUE(BuildArchives("Twice", entries, dir.path()).ok());
  auto first = ReadBytes(dir / "Twice0.SDF");
  auto second = ReadBytes(dir / "Twice1.SDF");
  // This build finds the archives of the first in place and replaces them. Anything in the output
  // that varied from run to run, such as a time or the order in which threads finish, would break
  // the comparison.
  ASSERT_TRUE(BuildArchives("Twice", entries, dir.path()).ok());
  EXPECT_EQ(ReadBytes(dir / "Twice0.SDF"), first);
  EXPECT_EQ(ReadBytes(dir / "Twice1.SDF"), second);
}

TEST(BuildArchivesTest, RefusedFileFailsItsArchiveOnly) {
  TempDir dir;
  dir.Write("a.txt", "a");
  dir.Write("m.mpd", "m");
  const auto olderBad = OlderArchive(dir, "Bad0.SDF", "older");
  // The missing file belongs to the first archive. That archive is not written without it,
  // although a.txt could be read, and the stored one goes ahead.
  BuildReport report = BuildArchives("Bad", {"a.txt", "missing.txt", "m.mpd"}, dir.path());
  EXPECT_FALSE(report.ok());
  const ArchiveReport& first = report.archives[0];
  EXPECT_EQ(first.status, ArchiveReport::Status::kFailed);
  ASSERT_EQ(first.problems.size(), 1u);
  EXPECT_EQ(first.problems[0].path, "missing.txt");
  EXPECT_THAT(first.problems[0].reason, HasSubstr("cannot open"));
  EXPECT_EQ(ReadBytes(dir / "Bad0.SDF"), olderBad);
  EXPECT_EQ(report.archives[1].status, ArchiveReport::Status::kWritten);
}

TEST(BuildArchivesTest, TargetThatCannotBeWrittenIsAFailure) {
  TempDir dir;
  dir.Write("a.txt", "a");
  // The typed name may hold a directory, which the build does not create; X0.SDF then has nowhere
  // to go.
  BuildReport report = BuildArchives("no-such-dir/X", {"a.txt"}, dir.path());
  EXPECT_FALSE(report.ok());
  EXPECT_EQ(report.archives[0].status, ArchiveReport::Status::kFailed);
  ASSERT_EQ(report.archives[0].problems.size(), 1u);
  EXPECT_THAT(report.archives[0].problems[0].reason, HasSubstr("cannot write: "));
}

TEST(BuildArchivesTest, CancelPartWayKeepsTheOlderArchivesAndNoTemporaryFile) {
  TempDir dir;
  // Each file is 5000 repeats of the first letter of its own name.
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) dir.Write(name, std::string(5000, *name));
  dir.Write("m.mpd", "music");
  const auto olderFirst = OlderArchive(dir, "Stop0.SDF", "older first");
  const auto olderSecond = OlderArchive(dir, "Stop1.SDF", "older second");
  // Taken after the older archives are in place, so equality at the end means that nothing was
  // added and nothing went missing.
  const std::vector<std::string> before = FileNames(dir.path());
  std::atomic<bool> cancel{false};
  BuildOptions options;
  options.jobs = 1;
  options.cancel = &cancel;
  // The request arrives while the first archive is being written, after its first file.
  options.progress = [&](std::size_t, const WriteProgress&) { cancel = true; };
  BuildReport report =
      BuildArchives("Stop", {"a.txt", "b.txt", "c.txt", "m.mpd"}, dir.path(), options);
  EXPECT_FALSE(report.ok());
  EXPECT_TRUE(report.cancelled);
  // After a cancel an archive counts as skipped, not failed. As skipping alone leaves ok() true,
  // it is the cancel that makes the report not ok.
  EXPECT_EQ(report.archives[0].status, ArchiveReport::Status::kSkipped);
  EXPECT_EQ(report.archives[1].status, ArchiveReport::Status::kSkipped);
  EXPECT_EQ(ReadBytes(dir / "Stop0.SDF"), olderFirst);
  EXPECT_EQ(ReadBytes(dir / "Stop1.SDF"), olderSecond);
  EXPECT_EQ(FileNames(dir.path()), before);
}

TEST(BuildArchivesTest, ProgressNamesTheArchiveBeingWritten) {
  TempDir dir;
  dir.Write("a.txt", "aaaa");
  dir.Write("m.mpd", "mm");
  std::vector<std::pair<std::size_t, std::uint64_t>> seen;
  BuildOptions options;
  // The first argument is the archive's index in the report. The byte count starts again with each
  // archive: 4 for a.txt in the first, then 2 for m.mpd in the second, not 6.
  options.progress = [&](std::size_t archive, const WriteProgress& p) {
    seen.emplace_back(archive, p.bytesDone);
  };
  ASSERT_TRUE(BuildArchives("P", {"a.txt", "m.mpd"}, dir.path(), options).ok());
  EXPECT_THAT(seen, ElementsAre(std::pair<std::size_t, std::uint64_t>{0, 4},
                                std::pair<std::size_t, std::uint64_t>{1, 2}));
}

// While one build of an archive runs, a second one of the same name stops at once and leaves
// the archive alone; archives of other names go on.
TEST(BuildArchivesTest, ASecondBuildOfOneArchiveStopsWhileTheFirstRuns) {
  TempDir dir;
  dir.Write("a.txt", "a");
  dir.Write("m.mpd", "m");
  const auto older = OlderArchive(dir, "Game0.SDF", "older");
  {
    std::error_code error;
    // Holding the lock on the archive's path stands in for a build under way. It also shuts out a
    // build in the same process, so no second process is needed.
    auto running = FileLock::TryAcquire(dir / "Game0.SDF", error);
    ASSERT_TRUE(running) << error.message();
    BuildReport report = BuildArchives("Game", {"a.txt", "m.mpd"}, dir.path());
    EXPECT_FALSE(report.ok());
    EXPECT_EQ(report.archives[0].status, ArchiveReport::Status::kFailed);
    ASSERT_EQ(report.archives[0].problems.size(), 1u);
    EXPECT_EQ(report.archives[0].problems[0].reason, "another build of Game0.SDF is running");
    EXPECT_EQ(ReadBytes(dir / "Game0.SDF"), older);
    // Game1.SDF has a lock of its own, which nobody holds.
    EXPECT_EQ(report.archives[1].status, ArchiveReport::Status::kWritten);
  }
  // The lock was released at the end of the block above, so the same build now goes through.
  EXPECT_TRUE(BuildArchives("Game", {"a.txt", "m.mpd"}, dir.path()).ok());
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("Game0.SDF", "Game1.SDF", "a.txt", "m.mpd"))
      << "no lock file is left";
}

// An exception on the writing side (here from the progress callback, in the pipeline's
// consume step) ends the archive as a failure naming it, the older archive kept, nothing left.
TEST(BuildArchivesTest, AnExceptionWhileWritingFailsTheArchiveByName) {
  TempDir dir;
  // Counting from 100 keeps the digits equal in number, so the order of the names is the order of
  // the numbers.
  for (int i = 0; i < 20; ++i) dir.Write("f" + std::to_string(100 + i) + ".txt", "data");
  const auto older = OlderArchive(dir, "Game0.SDF", "older");
  std::vector<std::string> entries;
  for (int i = 0; i < 20; ++i) entries.push_back("f" + std::to_string(100 + i) + ".txt");
  BuildOptions options;
  options.jobs = 4;
  options.progress = [](std::size_t, const WriteProgress& progress) {
    // Thrown with three of the twenty files done, so that with four jobs other files may still be
    // in the pipeline when the writing side stops.
    if (progress.filesDone == 3) throw std::runtime_error("stopped");
  };
  BuildReport report = BuildArchives("Game", entries, dir.path(), options);
  EXPECT_EQ(report.archives[0].status, ArchiveReport::Status::kFailed);
  // The problem made from the exception is the last one; the test does not fix how many come
  // before it.
  ASSERT_FALSE(report.archives[0].problems.empty());
  EXPECT_EQ(report.archives[0].problems.back().path, (dir / "Game0.SDF").string());
  EXPECT_EQ(report.archives[0].problems.back().reason, "cannot write (stopped)");
  EXPECT_EQ(ReadBytes(dir / "Game0.SDF"), older);
  // The twenty inputs and the older Game0.SDF make 21. No file is of the stored class, so there is
  // no Game1.SDF.
  EXPECT_EQ(FileNames(dir.path()).size(), 21u) << "no temporary or lock file is left";
}

// The two archives are replaced together: a cancel during the second leaves both older ones
// as they were, although the first was complete, and no temporary file.
TEST(BuildArchivesTest, CancelDuringTheSecondArchiveReplacesNeither) {
  TempDir dir;
  const auto oldFirst = OlderArchive(dir, "P0.SDF", "old first");
  const auto oldSecond = OlderArchive(dir, "P1.SDF", "old second");
  dir.Write("a.txt", "aaaa");
  dir.Write("m.mpd", "mm");
  std::atomic<bool> cancel{false};
  BuildOptions options;
  options.cancel = &cancel;
  options.inputProgress = [&](std::size_t archive, const std::string&, std::uint64_t) {
    // Index 1 is the stored archive, so the flag goes up at the first report on m.mpd.
    if (archive == 1) cancel = true;
  };
  BuildReport report = BuildArchives("P", {"a.txt", "m.mpd"}, dir.path(), options);
  EXPECT_TRUE(report.cancelled);
  EXPECT_FALSE(report.ok());
  for (const ArchiveReport& archive : report.archives) {
    // The first archive is reported as skipped too: what counts is that it was not put in place,
    // not that its content was ready.
    EXPECT_EQ(archive.status, ArchiveReport::Status::kSkipped) << archive.path;
  }
  EXPECT_EQ(ReadBytes(dir / "P0.SDF"), oldFirst);
  EXPECT_EQ(ReadBytes(dir / "P1.SDF"), oldSecond);
  EXPECT_THAT(test_support::FileNames(dir.path()), ElementsAre("P0.SDF", "P1.SDF", "a.txt", "m.mpd"));

  // The same build, not cancelled, replaces both.
  cancel = false;
  // The same options are used again, so the callback has to go as well as the flag; left in place,
  // it would cancel this build at the second archive.
  options.inputProgress = nullptr;
  ASSERT_TRUE(BuildArchives("P", {"a.txt", "m.mpd"}, dir.path(), options).ok());
  EXPECT_EQ(ArchivedFiles(dir / "P1.SDF").size(), 1u);
  EXPECT_NE(ReadBytes(dir / "P0.SDF"), oldFirst);
}

// A build replaces only what an older build left: an archive that the reader accepts, or an
// empty file. Anything else under an archive's name is the user's and is kept, the archive
// failing with the reason, unless the caller asks to replace any file.
TEST(BuildArchivesTest, OnlyAnArchiveOrAnEmptyFileIsReplaced) {
  TempDir dir;
  dir.Write("a.txt", "a");
  const struct {
    const char* label;
    // Puts the target into its starting state and is called just before the build.
    std::function<void(const std::filesystem::path&)> before;
    bool replaceAnyFile;
    bool replaced;
  } cases[] = {
      {"nothing there", [](const auto&) {}, false, true},
      {"an empty file", [&](const auto& target) { dir.Write(target.filename().string(), ""); },
       false, true},
      {"an archive", [&](const auto& target) { OlderArchive(dir, target.filename().string(), "x"); },
       false, true},
      {"a text file", [&](const auto& target) { dir.Write(target.filename().string(), "notes"); },
       false, false},
      {"a file that begins like an archive",
       [&](const auto& target) {
         OlderArchive(dir, target.filename().string(), "x");
         // Cut to 20 bytes, the file still begins as an archive does but the reader refuses it, so
         // a familiar beginning is not enough for a file to be replaced.
         std::filesystem::resize_file(target, 20);
       },
       false, false},
      {"a text file, any file replaced",
       [&](const auto& target) { dir.Write(target.filename().string(), "notes"); }, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::filesystem::path target = dir / "Out.SDF";
    // The cases share one target name, so what the last one left must go first. Removing a file
    // that is not there is no error.
    std::filesystem::remove(target);
    c.before(target);
    // Read before the build, for the cases in which the target must stay as it was. With no file
    // there the vector is empty and is not compared.
    const std::vector<std::byte> before =
        std::filesystem::exists(target) ? ReadBytes(target) : std::vector<std::byte>();
    BuildOptions options;
    options.replaceAnyFile = c.replaceAnyFile;
    const ArchiveReport report =
        BuildArchive(target, ArchiveType::kCompressedScrambled, {"a.txt"}, dir.path(), options);
    if (c.replaced) {
      EXPECT_EQ(report.status, ArchiveReport::Status::kWritten);
      EXPECT_THAT(ArchivedFiles(target), ElementsAre("A.TXT"));
    } else {
      EXPECT_EQ(report.status, ArchiveReport::Status::kFailed);
      ASSERT_EQ(report.problems.size(), 1u);
      // The refusal is the archive's one problem; a.txt itself is readable and adds none.
      EXPECT_THAT(report.problems[0].reason, HasSubstr("is not an SDF archive"));
      EXPECT_EQ(ReadBytes(target), before);
    }
  }
  // The pair of a build follows the same rule, each archive for itself.
  dir.Write("m.mpd", "m");
  dir.Write("Game1.SDF", "my notes");
  // No options are given, so this also shows that keeping a foreign file is the default. Game0.SDF
  // does not exist yet and is written, although its partner is refused.
  const BuildReport pair = BuildArchives("Game", {"a.txt", "m.mpd"}, dir.path());
  EXPECT_EQ(pair.archives[0].status, ArchiveReport::Status::kWritten);
  EXPECT_EQ(pair.archives[1].status, ArchiveReport::Status::kFailed);
  EXPECT_EQ(ReadBytes(dir / "Game1.SDF"), Bytes("my notes"));
}

}  // namespace
}  // namespace sdf
