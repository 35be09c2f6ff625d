// The desktop program's dialog without a window: each scenario drives the model as a shell
// would (commands, drops, the loop's posted tasks) with the user scripted, on real files and
// real builds.
#include "builder/dialog_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "builder/build_messages.h"
#include "platform/native_path.h"
#include "platform/path_text.h"
#include "list_entries.h"
#include "scripted_prompts.h"
#include "support/archive_contents.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::ArchivedFiles;
using test_support::BuildGate;
using test_support::Bytes;
using test_support::Entries;
using test_support::Entry;
using test_support::FileNames;
using test_support::LoopView;
using test_support::ReadBytes;
using test_support::ScriptedPrompts;
using test_support::TempDir;
using test_support::kCaseSensitiveFiles;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr const char* kOutside = "Only files from sub dirs allowed.";

class DialogModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* path :
         {"a.txt", "Maps/Town.map", "Pack/a.gz", "Pack/abc", "Pack/README.TXT", "Pack/pack.sdf",
          "Pack/Sub/music.mpd", "Sfx/boom.wav", "Sfx/bang.wav"}) {
      base_.Write(path, std::string("data of ") + path);
    }
    outside_.Write("x.txt", "outside");
  }

  std::filesystem::path Path(const std::string& item) const {
    return item.starts_with('@') ? outside_ / item.substr(1) : base_ / item;
  }
  // A drop, and then what it set going: the walk and its messages follow from the loop.
  void Drop(const std::vector<std::string>& items) {
    std::vector<std::filesystem::path> paths;
    for (const std::string& item : items) paths.push_back(Path(item));
    ASSERT_TRUE(model_.Drop(paths));
    ASSERT_TRUE(view_.RunUntil([&] { return !model_.busy(); }));
  }
  void BuildToEnd() {
    ASSERT_TRUE(view_.RunUntil([&] { return !model_.busy(); }));
  }

  TempDir base_;
  TempDir outside_;
  ScriptedPrompts prompts_;
  LoopView view_;
  DialogModel model_{base_.path(), prompts_, view_};
};

TEST(ArchiveFileNamesTest, OneSdfSuffixOffThenTheTwoNumbers) {
  const std::pair<const char*, std::array<std::string, 2>> cases[] = {
      {"Level", {"Level0.SDF", "Level1.SDF"}},
      {"Game.sdf", {"Game0.SDF", "Game1.SDF"}},
      {"x.SDF.SDF", {"x.SDF0.SDF", "x.SDF1.SDF"}},
      {"", {"0.SDF", "1.SDF"}},
  };
  for (const auto& [name, files] : cases) EXPECT_EQ(ArchiveFileNames(name), files) << name;
}

TEST_F(DialogModelTest, DropsAddWhatLiesInsideAndNameEachOutsideItemOnce) {
  struct Case {
    std::vector<std::string> items;
    std::vector<std::string> entries;
    std::size_t messages;
  };
  const Case cases[] = {
      {{"Maps/Town.map"}, {"Maps/Town.map"}, 0},
      {{"@x.txt"}, {}, 1},
      {{"@x.txt", "a.txt", "@x.txt"}, {"a.txt"}, 2},
      {{"Pack"}, {"Pack/README.TXT", "Pack/Sub/music.mpd"}, 0},
      {{""},
       {"a.txt", "Maps/Town.map", "Pack/README.TXT", "Pack/Sub/music.mpd", "Sfx/bang.wav",
        "Sfx/boom.wav"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items.front());
    ScriptedPrompts prompts;
    LoopView view;
    DialogModel model(base_.path(), prompts, view);
    std::vector<std::filesystem::path> paths;
    for (const std::string& item : c.items) paths.push_back(Path(item));
    ASSERT_TRUE(model.Drop(paths));
    // The drop only recorded its items: the drag ends before the walk and its messages.
    EXPECT_TRUE(model.busy());
    EXPECT_EQ(model.list().size(), 0u);
    EXPECT_THAT(prompts.messages, IsEmpty());
    ASSERT_TRUE(view.RunUntil([&] { return !model.busy(); }));
    EXPECT_EQ(model.list().entries(), Entries(c.entries));
    ASSERT_EQ(prompts.messages.size(), c.messages);
    for (const auto& message : prompts.messages) {
      EXPECT_EQ(message.text, kOutside);
      EXPECT_EQ(message.caption, "Error");
      EXPECT_EQ(message.owner, MessageOwner::kFileList);
    }
    EXPECT_GT(view.listChanges, 0);
    EXPECT_FALSE(view.busy);
  }
}

TEST_F(DialogModelTest, DropsBeforeTheWalkGoTogetherAndADropDuringTheWalkIsRefused) {
  // A mutex and a condition variable, not std::atomic::wait: GCC 12's atomic wait can miss a
  // wake-up where the system has no futex (the Windows build), and the test would hang.
  std::mutex mutex;
  std::condition_variable changed;
  bool walking = false, release = false;
  model_.SetDropWorkHook([&] {
    std::unique_lock lock(mutex);
    walking = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });
  ASSERT_TRUE(model_.Drop({base_ / "a.txt"}));
  ASSERT_TRUE(model_.Drop({base_ / "Maps"}));  // the walk has not begun: taken
  view_.RunQueued();                           // starts the walk
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return walking; });
  }
  EXPECT_TRUE(view_.busy);
  // Meanwhile: a drop is refused (the file manager shows that nothing was taken), and no
  // command acts.
  EXPECT_FALSE(model_.Drop({base_ / "Sfx"}));
  prompts_.filesToAdd.push_back({Utf8FromPath(base_ / "Sfx/boom.wav")});
  prompts_.archiveNames.push_back("During");
  model_.AddFiles();
  model_.CreateSdf();
  model_.Escape();
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  BuildToEnd();
  EXPECT_EQ(model_.list().entries(), Entries({"a.txt", "Maps/Town.map"}));
  EXPECT_EQ(prompts_.fileQuestions, 0);
  EXPECT_EQ(prompts_.nameQuestions, 0);
  EXPECT_FALSE(view_.closed);
  EXPECT_FALSE(std::filesystem::exists(base_ / "During0.SDF"));
}

TEST_F(DialogModelTest, FilesAnArchiveCannotHoldAndCaseVariantsAreNamedInOneBoxEach) {
  std::string deep = "Deep";
  for (int i = 0; i < 16; ++i) deep += "/d" + std::to_string(i);
  base_.Write(deep + "/first.txt", "1");
  base_.Write(deep + "/second.txt", "2");
  Drop({"Deep", "a.txt"});
  EXPECT_EQ(model_.list().entries(), Entries({"a.txt"}));
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].caption, "Error");
  EXPECT_THAT(prompts_.messages[0].text, HasSubstr("first.txt: cannot be packed"));
  EXPECT_THAT(prompts_.messages[0].text, HasSubstr("second.txt: cannot be packed"));

  // A file left out because its name differs only in case from a listed one is named, all
  // of a drop in one message; the same file dropped again is left out silently.
  prompts_.messages.clear();
  // On Windows the second spelling is the same file; the walk then finds only one.
  base_.Write("Maps/TOWN.MAP", "variant");
  if (kCaseSensitiveFiles) base_.Write("Pack/readme.txt", "variant");
  Drop({"Maps/Town.map", "Pack/README.TXT"});
  Drop({"Maps/Town.map"});
  EXPECT_THAT(prompts_.messages, IsEmpty());
  Drop({"Maps/TOWN.MAP", "Pack"});
  if (!kCaseSensitiveFiles) {
    // On Windows the second spelling is the listed file itself: it adds nothing, silently.
    EXPECT_THAT(prompts_.messages, IsEmpty());
    return;
  }
  ASSERT_EQ(prompts_.messages.size(), 1u);
  const std::string text = prompts_.messages[0].text;
  EXPECT_THAT(text, HasSubstr(Entry("Maps/TOWN.MAP") + " (listed as " + Entry("Maps/Town.map")));
  if (kCaseSensitiveFiles) {
    EXPECT_THAT(text, HasSubstr("Pack/readme.txt (listed as Pack/README.TXT)"));
  }
  EXPECT_THAT(text, ::testing::Not(HasSubstr("music.mpd")));

  prompts_.messages.clear();
  prompts_.filesToAdd.push_back({Utf8FromPath(base_ / "Maps/TOWN.MAP")});
  model_.AddFiles();
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].owner, MessageOwner::kWindow);
  EXPECT_THAT(prompts_.messages[0].text, HasSubstr(Entry("Maps/TOWN.MAP") + " (listed as"));
}

TEST_F(DialogModelTest, AddFilesTakesEachPickedFileAndNamesAnOutsideDirectoryOnce) {
  base_.Write("abc.bin", "x");
  outside_.Write("y.txt", "y");
  outside_.Write("z.txt", "z");
  struct Case {
    const char* name;
    std::vector<std::string> picked;
    std::vector<std::string> entries;
    std::size_t messages;
  };
  const Case cases[] = {
      {"one file", {"Maps/Town.map"}, {"Maps/Town.map"}, 0},
      {"several in the base directory", {"abc.bin", "a.txt"}, {"a.txt", "abc.bin"}, 0},
      {"several in a subdirectory",
       {"Sfx/boom.wav", "Sfx/bang.wav"},
       {"Sfx/bang.wav", "Sfx/boom.wav"},
       0},
      // A recent-files view returns files of several directories: each keeps its own.
      {"several directories",
       {"Sfx/boom.wav", "Maps/Town.map", "a.txt"},
       {"a.txt", "Maps/Town.map", "Sfx/boom.wav"},
       0},
      {"inside and outside", {"@x.txt", "a.txt", "@y.txt"}, {"a.txt"}, 1},
      {"several outside", {"@x.txt", "@y.txt", "@z.txt"}, {}, 1},
      {"cancelled", {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPrompts prompts;
    LoopView view;
    DialogModel model(base_.path(), prompts, view);
    std::vector<std::string> picked;
    for (const std::string& item : c.picked) picked.push_back(Utf8FromPath(Path(item)));
    prompts.filesToAdd.push_back(picked);
    model.AddFiles();
    EXPECT_EQ(model.list().entries(), Entries(c.entries));
    ASSERT_EQ(prompts.messages.size(), c.messages);
    if (c.messages) {
      EXPECT_EQ(prompts.messages[0].text, kOutside);
      EXPECT_EQ(prompts.messages[0].caption, "Error");
      EXPECT_EQ(prompts.messages[0].owner, MessageOwner::kWindow);
    }
  }
}

TEST_F(DialogModelTest, DeleteRemovesTheSelectedEntries) {
  Drop({""});
  const std::vector<std::string> before = model_.list().entries();
  ASSERT_EQ(before.size(), 6u);
  model_.DeleteEntries({});
  EXPECT_EQ(model_.list().entries(), before);
  model_.DeleteEntries({4, 1, 2, 1});
  EXPECT_EQ(model_.list().entries(),
            (std::vector<std::string>{before[0], before[3], before[5]}));
}

TEST_F(DialogModelTest, CreateSdfWritesBothArchivesAndSaysWhatItWrote) {
  Drop({"Maps", "Pack/Sub/music.mpd", "a.txt"});
  const std::vector<std::string> before = model_.list().entries();
  prompts_.archiveNames.push_back("Game.sdf");
  model_.CreateSdf();
  EXPECT_TRUE(model_.busy());
  EXPECT_TRUE(view_.progressShown);
  BuildToEnd();
  EXPECT_FALSE(view_.progressShown);
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].caption, "Success");
  EXPECT_EQ(prompts_.messages[0].owner, MessageOwner::kWindow);
  EXPECT_EQ(prompts_.messages[0].text,
            "SDF(s) created.\nGame0.SDF written: 2 files, " +
                std::to_string(std::filesystem::file_size(base_ / "Game0.SDF")) +
                " bytes\nGame1.SDF written: 1 file, " +
                std::to_string(std::filesystem::file_size(base_ / "Game1.SDF")) + " bytes");
  EXPECT_THAT(ArchivedFiles(base_ / "Game0.SDF"), ElementsAre("A.TXT", "MAPS/TOWN.MAP"));
  EXPECT_THAT(ArchivedFiles(base_ / "Game1.SDF"), ElementsAre("PACK/SUB/MUSIC.MPD"));
  EXPECT_EQ(model_.list().entries(), before);
  EXPECT_FALSE(view_.busy);
}

TEST_F(DialogModelTest, AnEmptyListOrACancelledNameWritesNothing) {
  prompts_.archiveNames.push_back("E");
  model_.CreateSdf();
  EXPECT_FALSE(model_.busy());
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].text, "No files in the list.");
  EXPECT_EQ(prompts_.messages[0].caption, "Error");
  EXPECT_EQ(prompts_.nameQuestions, 0);  // nothing to name

  Drop({"a.txt"});
  prompts_.archiveNames.assign({std::nullopt});
  model_.CreateSdf();
  EXPECT_FALSE(model_.busy());
  EXPECT_EQ(prompts_.nameQuestions, 1);
  EXPECT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(view_.progressShows, 0);
  EXPECT_THAT(FileNames(base_.path()), ::testing::Not(::testing::Contains(HasSubstr(".SDF"))));
}

// The prompt says what the name writes where, offers the name of the newest archives present,
// and asks before an existing archive of that name is replaced; No goes back to the prompt.
TEST_F(DialogModelTest, TheNamePromptHelpsAndAsksBeforeReplacing) {
  const std::string base = Utf8FromPath(base_.path());
  EXPECT_EQ(LastArchiveName(base_.path()), "");
  Drop({"a.txt"});
  EXPECT_EQ(model_.NamePromptHelp("Level2.sdf"), "Writes Level20.SDF in " + base);
  Drop({"Pack/Sub/music.mpd"});
  EXPECT_EQ(model_.NamePromptHelp("Level2"),
            "Writes Level20.SDF and Level21.SDF in " + base);
  EXPECT_EQ(model_.NamePromptHelp("Maps/L"),
            "Writes L0.SDF and L1.SDF in " + Utf8FromPath(base_.path() / "Maps"));

  // The newest by modification time, whichever of the pair; names that only look alike and
  // directories do not count.
  base_.Write("Older0.sdf", "");
  base_.Write("Older1.SDF", "");
  const auto earlier = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
  for (const char* name : {"Older0.sdf", "Older1.SDF"}) {
    std::filesystem::last_write_time(base_ / name, earlier);
  }
  base_.Write("1.SDF", "");
  base_.Write("Level3.SDF", "");
  std::filesystem::create_directory(base_ / "Dir0.SDF");
  EXPECT_EQ(LastArchiveName(base_.path()), "Older");
  base_.Write("Level21.SDF", "");
  EXPECT_EQ(LastArchiveName(base_.path()), "Level2");

  // The name offered; No returns to the prompt with the name typed, Yes builds.
  base_.Write("Level20.SDF", "");
  prompts_.archiveNames.assign({"Level2", "Level2.SDF"});
  prompts_.answers.assign({false, true});
  model_.CreateSdf();
  BuildToEnd();
  ASSERT_EQ(prompts_.nameRequests.size(), 2u);
  EXPECT_EQ(prompts_.nameRequests[0].initialName, "Level2");
  EXPECT_EQ(prompts_.nameRequests[0].help("X"), "Writes X0.SDF and X1.SDF in " + base);
  EXPECT_EQ(prompts_.nameRequests[1].initialName, "Level2");
  EXPECT_THAT(prompts_.questions,
              ElementsAre("Level20.SDF and Level21.SDF exist. Replace them?",
                          "Level20.SDF and Level21.SDF exist. Replace them?"));
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].caption, "Success");
  EXPECT_THAT(ArchivedFiles(base_ / "Level20.SDF"), ElementsAre("A.TXT"));

  // Only the archives the list makes are asked about; No and then Cancel write nothing.
  model_.DeleteEntries({1});  // the .mpd
  std::filesystem::remove(base_ / "Level21.SDF");
  const auto written = ReadBytes(base_ / "Level20.SDF");
  prompts_.archiveNames.assign({"Level2", std::nullopt});
  prompts_.answers.assign({false});
  prompts_.questions.clear();
  model_.CreateSdf();
  EXPECT_FALSE(model_.busy());
  EXPECT_THAT(prompts_.questions, ElementsAre("Level20.SDF exists. Replace it?"));
  EXPECT_EQ(view_.progressShows, 1);
  EXPECT_EQ(ReadBytes(base_ / "Level20.SDF"), written);
}

// One line per archive: written, or not written because its class was empty, naming an older
// file of its name that was left as it was; a failure names the archive and stays an error.
TEST_F(DialogModelTest, TheClosingMessageNamesEachArchive) {
  struct Case {
    std::vector<std::string> items;
    std::vector<std::string> older;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"Pack/Sub/music.mpd"},
       {"L0.SDF"},
       {"SDF(s) created.",
        "L0.SDF not written: no file but .MPD and .BNK files listed; the older L0.SDF was left "
        "as it was",
        "L1.SDF written: 1 file, # bytes"}},
      {{"a.txt"},
       {},
       {"SDF(s) created.", "L0.SDF written: 1 file, # bytes",
        "L1.SDF not written: no .MPD or .BNK file listed"}},
      {{"a.txt", "Maps"},
       {"L1.SDF"},
       {"SDF(s) created.", "L0.SDF written: 2 files, # bytes",
        "L1.SDF not written: no .MPD or .BNK file listed; the older L1.SDF was left as it was"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items.back());
    TempDir base;
    for (const char* file : {"a.txt", "Maps/Town.map", "Pack/Sub/music.mpd"}) base.Write(file, file);
    for (const std::string& name : c.older) base.Write(name, "older");
    ScriptedPrompts prompts;
    LoopView view;
    DialogModel model(base.path(), prompts, view);
    std::vector<std::filesystem::path> paths;
    for (const std::string& item : c.items) paths.push_back(base / item);
    model.Drop(paths);
    ASSERT_TRUE(view.RunUntil([&] { return !model.busy(); }));
    prompts.archiveNames.push_back("L");
    prompts.answers.push_back(true);  // replace the older archives
    model.CreateSdf();
    ASSERT_TRUE(view.RunUntil([&] { return !model.busy(); }));
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].caption, "Success");
    std::vector<std::string> lines;
    std::string text = prompts.messages[0].text;
    for (std::size_t start = 0; start <= text.size();) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      std::string line = text.substr(start, end - start);
      if (const std::size_t files = line.find(" file"); line.ends_with(" bytes")) {
        line = line.substr(0, line.find(", ", files) + 2) + "# bytes";
      }
      lines.push_back(line);
      start = end + 1;
    }
    EXPECT_EQ(lines, c.lines);
    for (const std::string& name : c.older) EXPECT_EQ(ReadBytes(base / name), Bytes("older"));
  }

  std::filesystem::create_directory(base_ / "Bad0.SDF");  // where the archive should go
  Drop({"a.txt"});
  prompts_.archiveNames.push_back("Bad");
  prompts_.answers.push_back(true);
  model_.CreateSdf();
  BuildToEnd();
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].caption, "Error");
  EXPECT_THAT(prompts_.messages[0].text, HasSubstr("Bad0.SDF"));
  EXPECT_EQ(model_.list().entries(), Entries({"a.txt"}));
}

// From the name on, the model takes no command until the closing message is gone.
TEST_F(DialogModelTest, DuringABuildNoCommandActsAndEscapeIsHeldBack) {
  Drop({"a.txt", "Maps"});
  const std::vector<std::string> before = model_.list().entries();
  BuildGate gate;
  model_.SetBuildInputHook(gate.Hook());
  prompts_.archiveNames = {"Slow", "Second"};
  prompts_.filesToAdd.push_back({Utf8FromPath(base_ / "Sfx/boom.wav")});
  model_.CreateSdf();
  ASSERT_TRUE(view_.busy);
  while (gate.entered == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  model_.CreateSdf();
  model_.AddFiles();
  model_.DeleteEntries({0});
  model_.Escape();
  EXPECT_FALSE(model_.Drop({base_ / "Sfx"}));
  view_.RunQueued();
  EXPECT_EQ(prompts_.nameQuestions, 1);
  EXPECT_EQ(prompts_.fileQuestions, 0);
  EXPECT_THAT(prompts_.messages, IsEmpty());
  EXPECT_EQ(model_.list().entries(), before);
  EXPECT_FALSE(view_.closed);
  EXPECT_FALSE(model_.Progress().cancelling);

  gate.Open();
  BuildToEnd();
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_THAT(prompts_.messages[0].text, StartsWith("SDF(s) created."));
  EXPECT_FALSE(view_.closed);
  EXPECT_FALSE(view_.busy);
}

// Cancel in the progress window (its button, Escape, its close box) and the main window's
// close box each stop the build: both older archives stay byte for byte, no temporary file is
// left, and the message says so. The close box then ends the window, after the message.
TEST_F(DialogModelTest, EachWayOfCancellingLeavesTheOlderArchives) {
  // Empty: a build replaces only an archive or an empty file.
  base_.Write("Old0.SDF", "");
  base_.Write("Old1.SDF", "");
  for (const bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "cancel");
    ScriptedPrompts prompts;
    LoopView view;
    DialogModel model(base_.path(), prompts, view);
    model.Drop({base_ / "a.txt", base_ / "Pack"});
    ASSERT_TRUE(view.RunUntil([&] { return !model.busy(); }));
    const std::vector<std::string> filesBefore = FileNames(base_.path());
    BuildGate gate;
    model.SetBuildInputHook(gate.Hook());
    prompts.archiveNames.push_back("Old");
    prompts.answers.push_back(true);
    model.CreateSdf();
    while (gate.entered == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (closeBox) {
      model.RequestClose();
    } else {
      model.CancelBuild();
    }
    EXPECT_TRUE(model.Progress().cancelling);
    EXPECT_EQ(model.Progress().status, "Cancelling...");
    EXPECT_FALSE(view.closed);  // not before the build has stopped and its message is seen
    ASSERT_TRUE(view.RunUntil([&] { return !model.busy(); }));
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, "The build was cancelled; nothing was replaced.");
    EXPECT_EQ(prompts.messages[0].caption, "Error");
    EXPECT_EQ(ReadBytes(base_ / "Old0.SDF"), Bytes(""));
    EXPECT_EQ(ReadBytes(base_ / "Old1.SDF"), Bytes(""));
    EXPECT_EQ(FileNames(base_.path()), filesBefore);
    EXPECT_EQ(view.closed, closeBox);
    EXPECT_EQ(model.list().size(), 3u);
  }
}

// The bar follows the bytes of one large file, not the count of files done, and the file
// line names the file as the list does.
TEST_F(DialogModelTest, ProgressRisesWithinOneLargeFile) {
  std::string big;
  for (long i = 0; big.size() < 5u << 20; ++i) big += std::to_string(i * 7919) + ' ';
  base_.Write("Big/large.bin", big);
  Drop({"Big/large.bin"});
  BuildGate gate;
  model_.SetBuildInputHook(gate.Hook());
  prompts_.archiveNames.push_back("Big");
  model_.CreateSdf();
  std::vector<int> bars;
  // Each step lets one more chunk through and waits until the worker has reported it.
  for (int step = 1; step < 20; ++step) {
    while (gate.entered < step && model_.busy()) {
      view_.RunQueued();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!model_.busy() || gate.entered < step) break;
    const BuildProgress progress = model_.Progress();
    EXPECT_EQ(progress.status, "Packing Big0.SDF");
    EXPECT_EQ(progress.file, Entry("Big/large.bin"));
    EXPECT_EQ(progress.bytesTotal, big.size());
    EXPECT_THAT(progress.amounts, StartsWith(DescribeBytes(progress.bytesDone) + " of " +
                                             DescribeBytes(big.size())));
    if (!bars.empty()) {
      EXPECT_GT(progress.bar, bars.back());
    }
    bars.push_back(progress.bar);
    gate.released = step;
  }
  gate.Open();
  BuildToEnd();
  EXPECT_GE(bars.size(), 4u);
  EXPECT_EQ(prompts_.messages[0].caption, "Success");
}

TEST_F(DialogModelTest, EscapeAndTheCloseBoxEndAnIdleWindow) {
  model_.Escape();
  EXPECT_TRUE(view_.closed);
  LoopView view;
  DialogModel model(base_.path(), prompts_, view);
  model.RequestClose();
  EXPECT_TRUE(view.closed);
}

// A drop that reaches one case variant twice names it once.
TEST_F(DialogModelTest, ACaseVariantReachedTwiceIsNamedOnce) {
  base_.Write("Maps/TOWN.MAP", "variant");
  Drop({"Maps/Town.map"});
  Drop({"Maps/TOWN.MAP", "Maps/TOWN.MAP"});
  if (kCaseSensitiveFiles) {
    base_.Write("Pack/readme.txt", "variant");
    Drop({"Pack/README.TXT"});
    Drop({"Pack", "Pack/readme.txt"});
  }
  // On Windows both spellings are one file, which adds nothing the second time, silently.
  ASSERT_EQ(prompts_.messages.size(), kCaseSensitiveFiles ? 2u : 0u);
  for (const auto& message : prompts_.messages) {
    const std::string& text = message.text;
    const std::size_t line = text.find(" (listed as ");
    ASSERT_NE(line, std::string::npos) << text;
    EXPECT_EQ(text.find(" (listed as ", line + 1), std::string::npos) << text;
  }
}

// A file gone since it was listed fails its archive; the closing message names it, the list
// marks it, and Remove missing files takes exactly the gone entries off.
TEST_F(DialogModelTest, GoneFilesAreNamedMarkedAndRemovedTogether) {
  base_.Write("Scripts/intro.lua", "print()");
  base_.Write("Scripts/outro.lua", "print()");
  Drop({"a.txt", "Scripts", "Pack/Sub/music.mpd"});
  std::filesystem::remove(base_ / "Scripts/intro.lua");
  std::filesystem::remove(base_ / "Scripts/outro.lua");
  prompts_.archiveNames.push_back("Gone");
  model_.CreateSdf();
  BuildToEnd();
  ASSERT_EQ(prompts_.messages.size(), 1u);
  const std::string& text = prompts_.messages[0].text;
  EXPECT_EQ(prompts_.messages[0].caption, "Error");
  EXPECT_THAT(text, HasSubstr("Gone0.SDF was not written"));
  EXPECT_THAT(text, HasSubstr("\n\nThese listed files are gone:\n  " + Entry("Scripts/intro.lua") +
                              "\n  " + Entry("Scripts/outro.lua") + "\nRemove missing files"));
  const std::vector<std::string> listed = model_.list().entries();
  ASSERT_EQ(listed, Entries({"a.txt", "Pack/Sub/music.mpd", "Scripts/intro.lua",
                             "Scripts/outro.lua"}));
  std::vector<bool> marks;
  for (std::size_t i = 0; i < listed.size(); ++i) marks.push_back(model_.IsMissing(i));
  EXPECT_THAT(marks, ElementsAre(false, false, true, true));

  base_.Write("Scripts/outro.lua", "back again");  // looked at anew when removing
  model_.RemoveMissingEntries();
  EXPECT_EQ(model_.list().entries(),
            Entries({"a.txt", "Pack/Sub/music.mpd", "Scripts/outro.lua"}));
  for (std::size_t i = 0; i < model_.list().size(); ++i) EXPECT_FALSE(model_.IsMissing(i));
  prompts_.archiveNames.push_back("Gone");
  prompts_.answers.push_back(true);  // Gone1.SDF was written
  model_.CreateSdf();
  BuildToEnd();
  EXPECT_EQ(prompts_.messages.back().caption, "Success");
}

// The title says how much is listed, following every way in and out.
TEST_F(DialogModelTest, TheTitleCountsTheListedFilesAndTheirBytes) {
  EXPECT_EQ(model_.Title(), "Bundlesmith");
  Drop({"a.txt", "Maps"});  // "data of a.txt", "data of Maps/Town.map"
  EXPECT_EQ(model_.Title(), "Bundlesmith \xE2\x80\x94 2 files, 34 bytes");
  prompts_.filesToAdd.push_back({Utf8FromPath(base_ / "Sfx/boom.wav")});
  model_.AddFiles();
  EXPECT_EQ(model_.Title(), "Bundlesmith \xE2\x80\x94 3 files, 54 bytes");
  model_.DeleteEntries({0, 1});
  EXPECT_EQ(model_.Title(), "Bundlesmith \xE2\x80\x94 1 file, 20 bytes");
  model_.DeleteEntries({0});
  EXPECT_EQ(model_.Title(), "Bundlesmith");
}

// Escape and the close box ask before a listed collection is thrown away; No keeps the window.
TEST_F(DialogModelTest, ClosingWithFilesListedAsksFirst) {
  Drop({"a.txt"});
  for (const bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "Escape");
    ScriptedPrompts prompts;
    LoopView view;
    DialogModel model(base_.path(), prompts, view);
    model.Drop({base_ / "a.txt"});
    ASSERT_TRUE(view.RunUntil([&] { return !model.busy(); }));
    const auto close = [&] { closeBox ? model.RequestClose() : model.Escape(); };
    prompts.answers = {false, true};
    close();
    EXPECT_THAT(prompts.questions, ElementsAre("Discard the list?"));
    EXPECT_FALSE(view.closed);
    EXPECT_EQ(model.list().size(), 1u);
    close();
    EXPECT_EQ(prompts.questions.size(), 2u);
    EXPECT_TRUE(view.closed);
  }
}

}  // namespace
}  // namespace sdf
