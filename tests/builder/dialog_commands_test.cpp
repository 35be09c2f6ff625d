// The window's commands as both shells give them: the table they build their buttons, keys
// and menus from, and DialogModel::Command with what it asks of the view.
#include "builder/dialog_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "builder/dialog_model.h"
#include "platform/native_path.h"
#include "platform/path_text.h"
#include "scripted_prompts.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::BuildGate;
using test_support::LoopView;
using test_support::ScriptedPrompts;
using test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The letter Alt presses: the one after the single '&'.
char Mnemonic(std::string_view label) {
  const std::size_t amp = label.find('&');
  EXPECT_NE(amp, std::string_view::npos) << label;
  EXPECT_EQ(label.find('&', amp + 1), std::string_view::npos) << label;
  if (amp == std::string_view::npos || amp + 1 >= label.size()) return 0;
  return static_cast<char>(std::tolower(static_cast<unsigned char>(label[amp + 1])));
}

// One id per command, found again by it; within the buttons and within the menu no two
// commands share their Alt letter (one of them could never be reached by it).
TEST(DialogCommandsTest, IdsFindTheirCommandAndEachGroupHasDistinctLetters) {
  std::set<int> ids;
  for (const DialogCommandInfo& info : kDialogCommands) {
    EXPECT_TRUE(ids.insert(info.id).second) << info.label;
    EXPECT_EQ(CommandOfId(info.id), info.command) << info.label;
    EXPECT_EQ(&InfoOf(info.command), &info);
  }
  for (int id : {0, 1000, kAddDirectoriesId, 2001}) EXPECT_EQ(CommandOfId(id), std::nullopt);
  const auto letters = [](auto commands) {
    std::set<char> seen;
    for (DialogCommand command : commands) {
      EXPECT_TRUE(seen.insert(Mnemonic(InfoOf(command).label)).second) << InfoOf(command).label;
    }
  };
  letters(kButtonCommands);
  letters(kListMenuCommands);
  // The template's buttons keep their ids.
  EXPECT_EQ(InfoOf(DialogCommand::kAddFiles).id, 1001);
  EXPECT_EQ(InfoOf(DialogCommand::kDeleteFiles).id, 1002);
  EXPECT_EQ(InfoOf(DialogCommand::kCreateSdf).id, 1003);
}

class DialogCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* path : {"a.txt", "Maps/Town.map", "Sfx/boom.wav"}) base_.Write(path, path);
    ASSERT_TRUE(model_.Drop({base_ / "a.txt", base_ / "Maps", base_ / "Sfx"}));
    ASSERT_TRUE(view_.RunUntil([&] { return !model_.busy(); }));
  }

  TempDir base_;
  ScriptedPrompts prompts_;
  LoopView view_;
  DialogModel model_{base_.path(), prompts_, view_};
};

TEST_F(DialogCommandTest, EachCommandReachesWhatItNames) {
  model_.Command(DialogCommand::kSelectAll);
  EXPECT_EQ(view_.selectAlls, 1);
  // Show in folder is about the row with the focus, not the selection.
  model_.Command(DialogCommand::kShowInFolder, {0}, 1);
  model_.Command(DialogCommand::kShowInFolder, {0}, std::nullopt);
  model_.Command(DialogCommand::kShowInFolder, {0}, 3);
  EXPECT_THAT(view_.foldersShown, ElementsAre(base_ / "Maps" / "Town.map"));

  model_.Command(DialogCommand::kDeleteFiles, {0, 2});
  EXPECT_THAT(model_.list().entries(),
              ElementsAre(std::string("Maps") + kPathSeparator + "Town.map"));
  prompts_.filesToAdd.push_back({Utf8FromPath(base_ / "a.txt")});
  model_.Command(DialogCommand::kAddFiles);
  EXPECT_EQ(model_.list().size(), 2u);

  // A file a build finds gone is marked in the list's text; Remove missing files takes it off.
  std::filesystem::remove(base_ / "a.txt");
  prompts_.archiveNames.push_back("Gone");
  model_.Command(DialogCommand::kCreateSdf);
  ASSERT_TRUE(view_.RunUntil([&] { return !model_.busy(); }));
  EXPECT_EQ(prompts_.nameQuestions, 1);
  EXPECT_EQ(model_.EntryText(0), "a.txt  (gone)");
  EXPECT_EQ(model_.EntryText(1), model_.list().entries()[1]);
  EXPECT_EQ(model_.EntryText(2), "");
  model_.Command(DialogCommand::kRemoveMissing);
  EXPECT_EQ(model_.list().size(), 1u);
  EXPECT_EQ(model_.EntryText(0), model_.list().entries()[0]);
}

// While a build runs no command is enabled and none acts, the view's own ones included.
TEST_F(DialogCommandTest, DuringABuildNoCommandIsEnabledOrActs) {
  for (const DialogCommandInfo& info : kDialogCommands) EXPECT_TRUE(model_.Enabled(info.command));
  BuildGate gate;
  model_.SetBuildInputHook(gate.Hook());
  prompts_.archiveNames = {"Slow", "Second"};
  prompts_.filesToAdd.push_back({Utf8FromPath(base_ / "a.txt")});
  model_.Command(DialogCommand::kCreateSdf);
  ASSERT_TRUE(model_.busy());
  for (const DialogCommandInfo& info : kDialogCommands) {
    EXPECT_FALSE(model_.Enabled(info.command)) << info.label;
    model_.Command(info.command, {0, 1, 2}, 0);
  }
  EXPECT_EQ(view_.selectAlls, 0);
  EXPECT_THAT(view_.foldersShown, IsEmpty());
  EXPECT_EQ(prompts_.nameQuestions, 1);
  EXPECT_EQ(prompts_.fileQuestions, 0);
  EXPECT_EQ(model_.list().size(), 3u);
  gate.Open();
  ASSERT_TRUE(view_.RunUntil([&] { return !model_.busy(); }));
  EXPECT_EQ(prompts_.messages.size(), 1u);
}

}  // namespace
}  // namespace sdf
