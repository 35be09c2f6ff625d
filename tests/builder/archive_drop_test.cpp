// Rebuilding without collecting again: an SDF archive dropped onto the list, or picked in Add
// files, lists the files it was made of that are still in the base directory. Real archives,
// written by the build into a temporary base directory, and hostile ones patched from them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>

#include "archive/rolling_xor.h"
#include "builder/build_archives.h"
#include "builder/dialog_model.h"
#include "platform/little_endian.h"
#include "platform/native_path.h"
#include "platform/path_text.h"
#include "list_entries.h"
#include "scripted_prompts.h"
#include "support/deep_archive.h"
#include "support/patched_archive.h"
#include "support/memory_archive.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

namespace fs = std::filesystem;
using test_support::Entries;
using test_support::Entry;
using test_support::LoopView;
using test_support::ReadBytes;
using test_support::RenameRootEntry;
using test_support::ScriptedPrompts;
using test_support::TempDir;
using test_support::WriteBytes;
using test_support::kCaseSensitiveFiles;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class ArchiveDropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* path : {"a.txt", "Maps/Town.map", "Maps/Old/Cave.map", "Pack/Sub/music.mpd",
                             "Sfx/boom.wav", "Sfx/bang.wav", "Sfx/theme.bnk"}) {
      base_.Write(path, std::string("data of ") + path);
    }
  }

  // The archives of a build of `files` named `name`, in the base directory.
  void Build(const std::string& name, const std::vector<std::string>& files) {
    const BuildReport report = BuildArchives(name, Entries(files), base_.path());
    ASSERT_TRUE(report.ok()) << name;
  }
  void Drop(const std::vector<fs::path>& items) {
    ASSERT_TRUE(model_.Drop(items));
    ASSERT_TRUE(view_.RunUntil([&] { return !model_.busy(); }));
  }
  std::string Base() const { return Utf8FromPath(model_.list().baseDir()); }

  TempDir base_;
  TempDir outside_;
  ScriptedPrompts prompts_;
  LoopView view_;
  DialogModel model_{base_.path(), prompts_, view_};
};

TEST_F(ArchiveDropTest, EitherArchiveOfAPairListsBothAsTheDiskSpellsThemAndTheRebuildIsTheSame) {
  const std::vector<std::string> files = {"a.txt",         "Maps/Old/Cave.map",
                                          "Maps/Town.map", "Pack/Sub/music.mpd",
                                          "Sfx/bang.wav",  "Sfx/theme.bnk"};
  Build("Level", files);
  const auto first = ReadBytes(base_ / "Level0.SDF");
  const auto second = ReadBytes(base_ / "Level1.SDF");
  for (const char* dropped : {"Level0.SDF", "Level1.SDF"}) {
    SCOPED_TRACE(dropped);
    ScriptedPrompts prompts;
    LoopView view;
    DialogModel model(base_.path(), prompts, view);
    ASSERT_TRUE(model.Drop({base_ / dropped}));
    ASSERT_TRUE(view.RunUntil([&] { return !model.busy(); }));
    // The list keeps its own order, the display order, which is also the build's.
    EXPECT_EQ(model.list().entries(), Entries(files));
    EXPECT_THAT(prompts.messages, IsEmpty());
  }

  // The point of it: the list rebuilds the same archives.
  Drop({base_ / "Level0.SDF"});
  prompts_.archiveNames.push_back("Level");
  prompts_.answers.push_back(true);  // replace them
  model_.CreateSdf();
  ASSERT_TRUE(view_.RunUntil([&] { return !model_.busy(); }));
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].caption, "Success") << prompts_.messages[0].text;
  EXPECT_EQ(ReadBytes(base_ / "Level0.SDF"), first);
  EXPECT_EQ(ReadBytes(base_ / "Level1.SDF"), second);
}

TEST_F(ArchiveDropTest, GoneFilesAreNamedInOneMessageAfterTheWalk) {
  Build("Level", {"a.txt", "Maps/Old/Cave.map", "Maps/Town.map", "Sfx/bang.wav", "Sfx/boom.wav",
                  "Sfx/theme.bnk"});
  fs::remove(base_ / "Sfx/boom.wav");
  fs::remove(base_ / "Sfx/theme.bnk");
  fs::remove_all(base_ / "Maps/Old");
  // A directory now where a file was is no file of the archive's.
  fs::create_directory(base_ / "Sfx/bang.wav.tmp");
  fs::remove(base_ / "Sfx/bang.wav");
  fs::rename(base_ / "Sfx/bang.wav.tmp", base_ / "Sfx/bang.wav");
  // Dropped with the archive: a file, listed by the usual rules.
  Drop({base_ / "Level1.SDF", base_ / "Pack/Sub/music.mpd", base_ / "Level0.SDF"});
  EXPECT_EQ(model_.list().entries(), Entries({"a.txt", "Maps/Town.map", "Pack/Sub/music.mpd"}));
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].caption, "Error");
  EXPECT_EQ(prompts_.messages[0].owner, MessageOwner::kFileList);
  // In the archive's order, as the archive names them (with the list's separator); the pair
  // once, however it was dropped.
  EXPECT_EQ(prompts_.messages[0].text, "3 files of Level0.SDF are no longer in " + Base() + ": " +
                                           Entry("MAPS/OLD/CAVE.MAP, SFX/BANG.WAV, SFX/BOOM.WAV") +
                                           "\n\n"
                                           "The one file of Level1.SDF is no longer in " +
                                           Base() + ": " + Entry("SFX/THEME.BNK"));

  // A long list is cut short.
  std::vector<std::string> many;
  for (int i = 0; i < 14; ++i) {
    many.push_back("Many/file" + std::to_string(10 + i) + ".txt");
    base_.Write(many.back(), "x");
  }
  Build("Many", many);
  fs::remove_all(base_ / "Many");
  base_.Write(many[3], "back");
  prompts_.messages.clear();
  Drop({base_ / "Many0.SDF"});
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].text,
            "13 files of Many0.SDF are no longer in " + Base() + ": " +
                Entry("MANY/FILE10.TXT, MANY/FILE11.TXT, MANY/FILE12.TXT, MANY/FILE14.TXT, "
                      "MANY/FILE15.TXT, MANY/FILE16.TXT, MANY/FILE17.TXT, MANY/FILE18.TXT, "
                      "MANY/FILE19.TXT, MANY/FILE20.TXT") +
                " and 3 more");
  EXPECT_THAT(model_.list().entries(), ::testing::Contains(Entry(many[3])));

  // None left at all.
  fs::remove_all(base_ / "Many");
  prompts_.messages.clear();
  Drop({base_ / "Many0.SDF"});
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_THAT(prompts_.messages[0].text,
              ::testing::StartsWith("None of the 14 files of Many0.SDF is still in " + Base() +
                                    ": " + Entry("MANY/FILE10.TXT, ")));
}

TEST_F(ArchiveDropTest, AnSdfFileTheReaderRefusesIsNamedAndAddsNothing) {
  Build("Level", {"a.txt", "Maps/Town.map"});
  const auto archive = ReadBytes(base_ / "Level0.SDF");
  WriteBytes(base_ / "Cut0.SDF",
             {archive.begin(), archive.begin() + std::ptrdiff_t(archive.size() / 2)});
  base_.Write("Pack/pack.sdf", "not an archive at all");
  base_.Write("Empty.SDF", "");
  struct Case {
    const char* dropped;
    std::string message;
  };
  const Case cases[] = {
      {"Pack/pack.sdf",
       "pack.sdf cannot be read as an SDF archive: not an SDF archive (no RYS signature)"},
      {"Cut0.SDF",
       "Cut0.SDF cannot be read as an SDF archive: archive is truncated: its header "
       "says " +
           std::to_string(archive.size()) + " bytes, the file has " +
           std::to_string(archive.size() / 2)},
      {"Empty.SDF",
       "Empty.SDF cannot be read as an SDF archive: too short to be an SDF archive (0 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dropped);
    ScriptedPrompts prompts;
    LoopView view;
    DialogModel model(base_.path(), prompts, view);
    ASSERT_TRUE(model.Drop({base_ / c.dropped, base_ / "Sfx/boom.wav"}));
    ASSERT_TRUE(view.RunUntil([&] { return !model.busy(); }));
    EXPECT_EQ(model.list().entries(), Entries({"Sfx/boom.wav"}));
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, c.message);
  }

  // A directory whose name ends in .SDF is walked as any directory; its archives are not read.
  fs::create_directories(base_ / "Old.SDF");
  fs::copy_file(base_ / "Level0.SDF", base_ / "Old.SDF/Level0.SDF");
  base_.Write("Old.SDF/notes.txt", "x");
  Drop({base_ / "Old.SDF"});
  EXPECT_EQ(model_.list().entries(), Entries({"Old.SDF/notes.txt"}));
  EXPECT_THAT(prompts_.messages, IsEmpty());

  // An archive of no files says so.
  WriteBytes(base_ / "None.SDF", test_support::PackInMemory({}, ArchiveType::kStored));
  Drop({base_ / "None.SDF"});
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].text, "None.SDF holds no files.");
}

TEST_F(ArchiveDropTest, ArchiveNamesAreFoundOnDiskWithoutRegardToCaseByTheListsRules) {
  Build("Level", {"Maps/Town.map", "Sfx/bang.wav"});
  // On Linux a second spelling is a second file, which the archive cannot tell from the first:
  // the first in display order is listed, the other named as a case variant.
  if (kCaseSensitiveFiles) base_.Write("Sfx/BANG.WAV", "variant");
  Drop({base_ / "Level0.SDF"});
  if (kCaseSensitiveFiles) {
    EXPECT_EQ(model_.list().entries(), Entries({"Maps/Town.map", "Sfx/BANG.WAV"}));
    ASSERT_EQ(prompts_.messages.size(), 1u);
    EXPECT_THAT(prompts_.messages[0].text, HasSubstr("Sfx/bang.wav (listed as Sfx/BANG.WAV"));
  } else {
    EXPECT_EQ(model_.list().entries(), Entries({"Maps/Town.map", "Sfx/bang.wav"}));
    EXPECT_THAT(prompts_.messages, IsEmpty());
  }
  // Dropped again: nothing new; the variant is named again, as for any way in.
  prompts_.messages.clear();
  Drop({base_ / "Level0.SDF"});
  EXPECT_EQ(model_.list().size(), 2u);
  EXPECT_EQ(prompts_.messages.size(), kCaseSensitiveFiles ? 1u : 0u);
}

TEST(ArchiveDropHostileTest, NothingOutsideTheBaseDirectoryIsEverListed) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // always also holds ok.txt, which must still be listed
    const char* from;                // a harmless name in the archive ...
    const char* to;                  // ... patched into this one
  };
  const std::vector<Case> cases = {
      {"directory named ..", {"xx/evil.txt"}, "XX", ".."},
      {"file named ..", {"xx"}, "XX", ".."},
      {"directory named .", {"x/evil.txt"}, "X", "."},
      {"slash in a name", {"..xevil.txt"}, "..XEVIL.TXT", "../EVIL.TXT"},
      {"backslash in a name", {"..xevil.txt"}, "..XEVIL.TXT", "..\\EVIL.TXT"},
      {"absolute name", {"xevil.txt"}, "XEVIL.TXT", "/EVIL.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The base directory is a subdirectory, so that what the hostile names lead to exists
    // beside it, in every spelling.
    TempDir root;
    for (const char* path : {"evil.txt", "EVIL.TXT", "XX/EVIL.TXT", "base/ok.txt"}) {
      root.Write(path, "x");
    }
    const fs::path base = root / "base";
    std::vector<std::string> files = c.files;
    for (const std::string& file : files) root.Write("base/" + file, "x");
    files.push_back("ok.txt");
    ASSERT_TRUE(
        BuildArchive(base / "evil.sdf", ArchiveType::kCompressedScrambled, Entries(files), base)
            .status == ArchiveReport::Status::kWritten);
    RenameRootEntry(base / "evil.sdf", c.from, c.to);
    ScriptedPrompts prompts;
    LoopView view;
    DialogModel model(base, prompts, view);
    ASSERT_TRUE(model.Drop({base / "evil.sdf"}));
    ASSERT_TRUE(view.RunUntil([&] { return !model.busy(); }));
    EXPECT_EQ(model.list().entries(), Entries({"ok.txt"}));
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text,
              "1 file of evil.sdf has a name that cannot lie in " +
                  Utf8FromPath(model.list().baseDir()) +
                  " (leading out of it, too deep or too long) and was not looked for.");
  }
}

TEST(ArchiveDropHostileTest, ALinkThatLeadsOutOfTheBaseDirectoryIsNotFollowedOut) {
  TempDir root;
  root.Write("elsewhere/evil.txt", "x");
  root.Write("base/ok.txt", "x");
  root.Write("base/link/evil.txt", "x");
  const fs::path base = root / "base";
  ASSERT_TRUE(BuildArchive(base / "link.sdf", ArchiveType::kStored,
                           Entries({"link/evil.txt", "ok.txt"}), base)
                  .status == ArchiveReport::Status::kWritten);
  fs::remove_all(base / "link");
  std::error_code error;
  fs::create_directory_symlink(root / "elsewhere", base / "link", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  ScriptedPrompts prompts;
  LoopView view;
  DialogModel model(base, prompts, view);
  ASSERT_TRUE(model.Drop({base / "link.sdf"}));
  ASSERT_TRUE(view.RunUntil([&] { return !model.busy(); }));
  EXPECT_EQ(model.list().entries(), Entries({"ok.txt"}));
}

TEST_F(ArchiveDropTest, AnArchiveNestedFarDeeperThanTheWriterAllowsListsNothing) {
  WriteBytes(base_ / "Deep.SDF", test_support::DeepArchive(20000));
  Drop({base_ / "Deep.SDF"});
  EXPECT_EQ(model_.list().size(), 0u);
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].text,
            "1 file of Deep.SDF has a name that cannot lie in " + Base() +
                " (leading out of it, too deep or too long) and was not looked for.");
}

TEST_F(ArchiveDropTest, AddFilesReadsAPickedArchiveInTheWalkAndTheWindowTellsOfIt) {
  Build("Level", {"a.txt", "Maps/Town.map", "Sfx/theme.bnk"});
  fs::remove(base_ / "Maps/Town.map");
  // Picked beside a plain file: that one is listed at once, the archive's entries after the
  // walk. The partner comes too.
  prompts_.filesToAdd.push_back(
      {Utf8FromPath(base_ / "Level0.SDF"), Utf8FromPath(base_ / "Sfx/boom.wav")});
  model_.AddFiles();
  EXPECT_EQ(model_.list().entries(), Entries({"Sfx/boom.wav"}));
  EXPECT_TRUE(model_.busy());
  ASSERT_TRUE(view_.RunUntil([&] { return !model_.busy(); }));
  EXPECT_EQ(model_.list().entries(), Entries({"a.txt", "Sfx/boom.wav", "Sfx/theme.bnk"}));
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].owner, MessageOwner::kWindow);
  EXPECT_EQ(prompts_.messages[0].text,
            "1 file of Level0.SDF is no longer in " + Base() + ": " + Entry("MAPS/TOWN.MAP"));

  // An archive outside the base directory names files below it all the same.
  fs::copy_file(base_ / "Level1.SDF", outside_ / "Other1.SDF");
  model_.DeleteEntries({2});
  prompts_.filesToAdd.push_back({Utf8FromPath(outside_ / "Other1.SDF")});
  prompts_.messages.clear();
  model_.AddFiles();
  ASSERT_TRUE(view_.RunUntil([&] { return !model_.busy(); }));
  EXPECT_EQ(model_.list().entries(), Entries({"a.txt", "Sfx/boom.wav", "Sfx/theme.bnk"}));
  EXPECT_THAT(prompts_.messages, IsEmpty());
}

TEST_F(ArchiveDropTest, DuringABuildAnArchiveIsRefusedAsAnyDrop) {
  Build("Level", {"a.txt"});
  Drop({base_ / "Sfx"});
  std::atomic<bool> entered{false}, release{false};
  model_.SetBuildInputHook([&](const std::atomic<bool>& cancel) {
    entered = true;
    while (!release && !cancel) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  prompts_.archiveNames.push_back("Other");
  model_.CreateSdf();
  while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(model_.Drop({base_ / "Level0.SDF"}));
  prompts_.filesToAdd.push_back({Utf8FromPath(base_ / "Level0.SDF")});
  model_.AddFiles();
  EXPECT_EQ(prompts_.fileQuestions, 0);
  release = true;
  ASSERT_TRUE(view_.RunUntil([&] { return !model_.busy(); }));
  EXPECT_EQ(model_.list().entries(), Entries({"Sfx/bang.wav", "Sfx/boom.wav", "Sfx/theme.bnk"}));
}

}  // namespace
}  // namespace sdf
