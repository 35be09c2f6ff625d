// The main window on Windows, driven by the messages a user's actions send: BM_CLICK on the
// buttons, WM_DROPFILES with a DROPFILES block, keys and the close box, with the prompts
// answered by FakePrompts and real builds writing real archives.
#include "builder/gui_win32/main_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "builder/archive_file_image.h"
#include "builder/gui_win32/resource_ids.h"
#include "platform/path_text.h"
#include "support/archive_contents.h"
#include "support/temp_dir.h"
#include "win32_test_support.h"

namespace sdf::win32 {
namespace {

using sdf::test_support::ArchivedFiles;
using sdf::test_support::Bytes;
using sdf::test_support::FileNames;
using sdf::test_support::ReadBytes;
using sdf::test_support::TempDir;
using ::testing::ElementsAre;
using test_support::FakePrompts;
using ::testing::HasSubstr;
using test_support::ListBoxTexts;
using test_support::MakeDrop;
using test_support::PumpMessages;
using ::testing::StartsWith;

// The tests compare this text exactly, for a dropped as well as for a picked file that lies
// outside the base directory.
constexpr const char* kOutside = "Only files from sub dirs allowed.";

// Gives each test a real, shown window over its own temporary tree. The window shares `prompts_`
// with the test, so answers queued there at any time before a click are the ones it gets.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each file holds "data of " and its own path, so an archived file can be checked by content.
    // Of Pack, the tests expect only README.TXT and Sub/music.mpd to be listed; a.gz, abc and
    // pack.sdf are there to be left out.
    for (const char* path :
         {"a.txt", "Maps/Town.map", "Pack/a.gz", "Pack/abc", "Pack/README.TXT", "Pack/pack.sdf",
          "Pack/Sub/music.mpd", "Sfx/boom.wav", "Sfx/bang.wav"}) {
      base_.Write(path, std::string("data of ") + path);
    }
    outside_.Write("x.txt", "outside");
    // A fatal failure in SetUp keeps the test body from running, so no test sends messages to a
    // window that was not made.
    ASSERT_TRUE(window_.Create()) << test_support::kNoWindowHint;
    ShowWindow(window_.hwnd(), SW_SHOW);
    PumpMessages(window_.hwnd());
  }

  HWND Control(int id) const { return GetDlgItem(window_.hwnd(), id); }
  std::vector<std::string> Listed() const { return ListBoxTexts(Control(IDC_FILE_LIST)); }
  // SendMessageW returns only after the button's handler has run. The tests rely on this and look
  // at the outcome of a click, even a whole build, without pumping messages first.
  void Click(int id) { SendMessageW(Control(id), BM_CLICK, 0, 0); }
  // The items go to the list box, not to the main window. The call only hands them over;
  // PumpMessages must run before the list can be checked.
  void Drop(const std::vector<std::filesystem::path>& paths) {
    SendMessageW(Control(IDC_FILE_LIST), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(paths)),
                 0);
  }

  TempDir base_;
  TempDir outside_;
  FakePrompts prompts_;
  // Declared last because it is built from `base_` and `prompts_`. Members are destroyed in
  // reverse order, so the window goes before the directory and the prompts it uses.
  MainWindow window_{base_.path(), prompts_};
};

TEST_F(MainWindowTest, DropReturnsAtOnceAndTheListFollowsFromTheLoop) {
  // old.SDF was not created by SetUp. It must add neither an entry nor a message, so the single
  // message expected below belongs to x.txt.
  Drop({base_ / "Maps/Town.map", outside_ / "x.txt", base_ / "Pack", base_ / "old.SDF"});
  // The drop only recorded its items: nothing listed and no message yet.
  EXPECT_TRUE(Listed().empty());
  EXPECT_TRUE(prompts_.messages.empty());
  PumpMessages(window_.hwnd());
  EXPECT_THAT(Listed(), ElementsAre("Maps\\Town.map", "Pack\\README.TXT", "Pack\\Sub\\music.mpd"));
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].text, kOutside);
  EXPECT_EQ(prompts_.messages[0].caption, "Error");
  // A drop's message is owned by the list box that took the drop; a message after Add files is
  // owned by the main window.
  EXPECT_EQ(prompts_.messages[0].owner, Control(IDC_FILE_LIST));

  // Case-blind duplicates add nothing; the list box shows the display order, not its own.
  Drop({base_ / "MAPS/TOWN.MAP", base_ / "a.txt", base_ / "Sfx"});
  PumpMessages(window_.hwnd());
  EXPECT_THAT(Listed(), ElementsAre("a.txt", "Maps\\Town.map", "Pack\\README.TXT",
                                    "Pack\\Sub\\music.mpd", "Sfx\\bang.wav", "Sfx\\boom.wav"));
  // Copied into strings so that the two sequences compare element by element: the list box and the
  // file list behind it must agree in order as well as in content, because a selected index has to
  // mean the same file in both.
  std::vector<std::string> entries;
  for (const std::string& entry : window_.fileList().entries()) entries.push_back(entry);
  EXPECT_EQ(Listed(), entries);
}

TEST_F(MainWindowTest, AddFilesTakesThePickedFilesAndDeleteRemovesTheSelected) {
  // Three answers are queued, one for each click on Add files below. none.sdf does not exist in
  // the base directory and must simply be missing from the list, without a message.
  prompts_.filesToAdd.push_back({Utf8FromPath(base_ / "Sfx/boom.wav"),
                                 Utf8FromPath(base_ / "Sfx/bang.wav"),
                                 Utf8FromPath(base_ / "Sfx/none.sdf")});
  prompts_.filesToAdd.push_back({Utf8FromPath(outside_ / "x.txt")});
  prompts_.filesToAdd.push_back({Utf8FromPath(base_ / "a.txt")});
  Click(IDC_ADD_FILES);
  EXPECT_THAT(Listed(), ElementsAre("Sfx\\bang.wav", "Sfx\\boom.wav"));
  Click(IDC_ADD_FILES);
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].text, kOutside);
  EXPECT_EQ(prompts_.messages[0].owner, window_.hwnd());
  Click(IDC_ADD_FILES);
  Drop({base_ / "Maps", base_ / "Pack"});
  PumpMessages(window_.hwnd());
  ASSERT_THAT(Listed(), ElementsAre("a.txt", "Maps\\Town.map", "Pack\\README.TXT",
                                    "Pack\\Sub\\music.mpd", "Sfx\\bang.wav", "Sfx\\boom.wav"));

  HWND list = Control(IDC_FILE_LIST);
  // Indexes 1, 2 and 4 are Town.map, README.TXT and bang.wav. The gaps matter: removing front to
  // back with unadjusted indexes would take Pack\Sub\music.mpd at the second step, since
  // everything behind Town.map has moved up by one.
  for (int index : {1, 2, 4}) SendMessageW(list, LB_SETSEL, TRUE, index);
  Click(IDC_DELETE_FILES);
  EXPECT_THAT(Listed(), ElementsAre("a.txt", "Pack\\Sub\\music.mpd", "Sfx\\boom.wav"));
  Click(IDC_DELETE_FILES);  // nothing selected: nothing changes
  EXPECT_EQ(Listed().size(), 3u);
  // The file list must shrink along with the list box, because it is what the window hands out as
  // its entries.
  EXPECT_EQ(window_.fileList().size(), 3u);
}

TEST_F(MainWindowTest, CreateSdfWritesBothArchivesAndSaysWhatItWrote) {
  Drop({base_ / "Maps", base_ / "Pack", base_ / "a.txt"});
  PumpMessages(window_.hwnd());
  // The typed extension is dropped before the archive number is added: "Level.sdf" gives
  // Level0.SDF and Level1.SDF, not Level.sdf0.SDF.
  prompts_.archiveNames.push_back("Level.sdf");
  Click(IDC_CREATE_SDF);
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].caption, "Success");
  // Only the start is compared, so the sizes that follow the counts can change freely. Of the four
  // files, the .mpd goes into the second archive and the other three into the first, which also
  // covers the singular "1 file".
  EXPECT_THAT(prompts_.messages[0].text,
              StartsWith("SDF(s) created.\nLevel0.SDF written: 3 files, "));
  EXPECT_THAT(prompts_.messages[0].text, HasSubstr("\nLevel1.SDF written: 1 file, "));
  EXPECT_THAT(ArchivedFiles(base_ / "Level0.SDF"),
              ElementsAre("A.TXT", "MAPS/TOWN.MAP", "PACK/README.TXT"));
  EXPECT_THAT(ArchivedFiles(base_ / "Level1.SDF"), ElementsAre("PACK/SUB/MUSIC.MPD"));
  std::string error;
  auto reader = OpenArchiveFile(base_ / "Level0.SDF", error);
  ASSERT_TRUE(reader) << error;
  auto content = reader->ReadFile(reader->entries().front(), error);
  ASSERT_TRUE(content) << error;
  EXPECT_EQ(*content, Bytes("data of a.txt"));
  EXPECT_EQ(Listed().size(), 4u);  // the list is unchanged
  EXPECT_FALSE(window_.busy());

  // Cancel in the prompt writes nothing and says nothing; an empty list says so without
  // asking for a name.
  prompts_.archiveNames.push_back(std::nullopt);
  Click(IDC_CREATE_SDF);
  EXPECT_EQ(prompts_.messages.size(), 1u);
  // The low word is the first index and the high word the last, both included, so 0 to 3 selects
  // all four entries for the delete that follows.
  SendMessageW(Control(IDC_FILE_LIST), LB_SELITEMRANGE, TRUE, MAKELPARAM(0, 3));
  Click(IDC_DELETE_FILES);
  prompts_.archiveNames.push_back("Empty");
  Click(IDC_CREATE_SDF);
  // Two questions for three clicks: one for Level, one for the cancelled prompt. The click on the
  // empty list did not ask, so the queued name "Empty" stays unused.
  EXPECT_EQ(prompts_.nameQuestions, 2);
  ASSERT_EQ(prompts_.messages.size(), 2u);
  EXPECT_EQ(prompts_.messages[1].text, "No files in the list.");
  EXPECT_FALSE(std::filesystem::exists(base_ / "Empty0.SDF"));
  EXPECT_FALSE(std::filesystem::exists(base_ / "Empty1.SDF"));
}

TEST_F(MainWindowTest, TheWindowAnswersWhileADroppedTreeIsWalkedAndTakesNoCommand) {
  for (int i = 0; i < 50; ++i) base_.Write("Tree/file" + std::to_string(i) + ".txt", "x");
  const DWORD windowThread = GetCurrentThreadId();
  DWORD walkThread = 0;
  BOOL answered = FALSE;
  // The hook runs on the thread that walks the dropped tree and writes to this test's locals by
  // reference, so the walk has to end before the test returns.
  window_.SetDropWorkHook([&] {
    walkThread = GetCurrentThreadId();
    // A window whose thread were walking could not answer this.
    DWORD_PTR result = 0;
    // A message sent from another thread is answered only when the window's thread gets to its
    // message handling. WM_NULL has no effect there, and the limit of 10000 ms turns a blocked
    // window into a failed check instead of a hang.
    answered = SendMessageTimeoutW(window_.hwnd(), WM_NULL, 0, 0, SMTO_BLOCK, 10000, &result) != 0;
    // With a name ready, a click that was wrongly accepted would go all the way and leave
    // During0.SDF behind.
    prompts_.archiveNames.push_back("During");
    // Posted rather than sent, so that the walking thread does not wait for the window to handle
    // the clicks.
    PostMessageW(Control(IDC_CREATE_SDF), BM_CLICK, 0, 0);
    PostMessageW(Control(IDC_ADD_FILES), BM_CLICK, 0, 0);
  });
  Drop({base_ / "Tree"});
  PumpMessages(window_.hwnd());
  // Checked on its own because a hook that never ran would leave 0 here, and 0 also differs from
  // the window's thread id.
  EXPECT_NE(walkThread, 0u);
  EXPECT_NE(walkThread, windowThread);
  EXPECT_TRUE(answered);
  EXPECT_EQ(Listed().size(), 50u);
  EXPECT_EQ(prompts_.nameQuestions, 0);
  EXPECT_EQ(prompts_.fileQuestions, 0);
  EXPECT_FALSE(std::filesystem::exists(base_ / "During0.SDF"));
}

TEST_F(MainWindowTest, NamesOutsideAsciiGoThroughTheListAndIntoTheArchive) {
  const std::string name = "Musik/Lied f\xC3\xBCr dich.mpd";  // "für" in UTF-8
  base_.Write(PathFromUtf8(name), "song");
  // The folder is dropped, not the file, so the name with the umlaut comes from the directory
  // walk.
  Drop({base_ / PathFromUtf8("Musik")});
  PumpMessages(window_.hwnd());
  EXPECT_THAT(Listed(), ElementsAre("Musik\\Lied f\xC3\xBCr dich.mpd"));
  prompts_.archiveNames.push_back("Lieder");
  Click(IDC_CREATE_SDF);
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].caption, "Success") << prompts_.messages[0].text;
  // Upper-casing changes the ASCII letters only: the bytes C3 BC of the umlaut are the same in the
  // list and in the archive.
  EXPECT_THAT(ArchivedFiles(base_ / "Lieder1.SDF"), ElementsAre("MUSIK/LIED F\xC3\xBCR DICH.MPD"));
}

// A build that waits, on its worker thread, until the window has asked it to stop, and then
// runs the real build with the stop already requested. Before it waits it sends the window
// the commands a user could try meanwhile, and then the cancel of the case.
struct HeldBuild {
  std::function<void(const MainWindow&)> meanwhile;
  // Atomic because it is counted up on worker threads and read by the test on the window's thread.
  std::atomic<int> builds{0};

  // The returned function refers to this object and to the window, so both must outlive every
  // build started with it.
  BuildFunction Function(const MainWindow& window) {
    return [this, &window](std::string_view name, const std::vector<std::string>& entries,
                           const std::filesystem::path& baseDir, const BuildOptions& options) {
      // A second build at the same time is the fault under test: it must not wait as well.
      if (++builds > 1) return BuildReport{};
      // Has to come before the wait: this call posts the cancel that ends it.
      meanwhile(window);
      // Blocks while the flag is still false. The window must set it and also notify, since a
      // thread waiting on an atomic need not notice a plain store.
      options.cancel->wait(false);
      return BuildArchives(name, entries, baseDir, options);
    };
  }
};

TEST_F(MainWindowTest, DuringABuildTheWindowTakesNoCommandAndEachWayOfCancellingStopsIt) {
  // These are the names a build called "Old" writes to, so their unchanged contents show below
  // that nothing was replaced.
  base_.Write("Old0.SDF", "older first archive");
  base_.Write("Old1.SDF", "older second archive");
  struct Case {
    const char* name;
    std::function<void(const MainWindow&)> cancel;
    bool windowEnds;
  };
  const Case cases[] = {
      {"Cancel button",
       [](const MainWindow& w) {
         PostMessageW(GetDlgItem(w.progressWindow(), IDCANCEL), BM_CLICK, 0, 0);
       },
       false},
      {"Escape",
       [](const MainWindow& w) {
         // Posted so that the key passes through the message loop, where Escape can be turned into
         // a cancel. A sent key would go straight to the button's window procedure.
         PostMessageW(GetDlgItem(w.progressWindow(), IDCANCEL), WM_KEYDOWN, VK_ESCAPE, 0);
       },
       false},
      {"close box", [](const MainWindow& w) { PostMessageW(w.hwnd(), WM_CLOSE, 0, 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own window, as the close box destroys it, and its own prompts, so that
    // counts start at zero. The directory is shared, which works because a cancelled build leaves
    // it as it was.
    FakePrompts prompts;
    MainWindow window(base_.path(), prompts);
    ASSERT_TRUE(window.Create()) << test_support::kNoWindowHint;
    ShowWindow(window.hwnd(), SW_SHOW);
    SetForegroundWindow(window.hwnd());
    SendMessageW(GetDlgItem(window.hwnd(), IDC_FILE_LIST), WM_DROPFILES,
                 reinterpret_cast<WPARAM>(MakeDrop({base_ / "Maps", base_ / "Pack"})), 0);
    PumpMessages(window.hwnd());
    const std::vector<std::string> listed = ListBoxTexts(GetDlgItem(window.hwnd(), IDC_FILE_LIST));
    ASSERT_EQ(listed.size(), 3u);
    const std::vector<std::string> filesBefore = FileNames(base_.path());

    HeldBuild held;
    const DWORD windowThread = GetCurrentThreadId();
    // Runs on the build's worker thread while the window's thread keeps handling messages.
    held.meanwhile = [&](const MainWindow& w) {
      HWND main = w.hwnd();
      EXPECT_FALSE(IsWindowEnabled(main));
      // Enter does not reach the Cancel button: the focus is elsewhere. (Whether the progress
      // window holds the focus yet depends on when the desktop activates it, which on a loaded
      // machine can come after this point, so only "not on Cancel" is asserted.)
      GUITHREADINFO threadInfo{};
      threadInfo.cbSize = sizeof(threadInfo);
      // The thread id is passed because focus belongs to the window's thread; GetFocus would only
      // tell about the worker calling it.
      ASSERT_TRUE(GetGUIThreadInfo(windowThread, &threadInfo));
      EXPECT_NE(threadInfo.hwndFocus, GetDlgItem(w.progressWindow(), IDCANCEL));
      // Disabling a window keeps out mouse and keyboard input, not posted messages, so these
      // commands still arrive and have to be refused.
      PostMessageW(GetDlgItem(main, IDC_CREATE_SDF), BM_CLICK, 0, 0);
      PostMessageW(GetDlgItem(main, IDC_ADD_FILES), BM_CLICK, 0, 0);
      PostMessageW(GetDlgItem(main, IDC_FILE_LIST), WM_DROPFILES,
                   reinterpret_cast<WPARAM>(MakeDrop({base_ / "a.txt"})), 0);
      // Selects an entry first: with no selection, an accepted delete would change nothing and go
      // unnoticed.
      PostMessageW(GetDlgItem(main, IDC_FILE_LIST), LB_SETSEL, TRUE, 0);
      PostMessageW(GetDlgItem(main, IDC_DELETE_FILES), BM_CLICK, 0, 0);
      // Comes last because posted messages are handled in order, so the commands above are met
      // while the build is still held.
      c.cancel(w);
    };
    window.SetBuildFunction(held.Function(window));
    // "Old" is for the build itself. "Second" and the picked file are bait: an accepted second
    // command would use them up and raise the question counts.
    prompts.archiveNames.push_back("Old");
    prompts.archiveNames.push_back("Second");
    prompts.filesToAdd.push_back({Utf8FromPath(base_ / "a.txt")});
    SendMessageW(GetDlgItem(window.hwnd(), IDC_CREATE_SDF), BM_CLICK, 0, 0);
    PumpMessages(window.hwnd());

    EXPECT_EQ(held.builds, 1);
    EXPECT_EQ(prompts.nameQuestions, 1);
    EXPECT_EQ(prompts.fileQuestions, 0);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].caption, "Error");
    EXPECT_EQ(prompts.messages[0].text, "The build was cancelled; nothing was replaced.");
    EXPECT_EQ(ReadBytes(base_ / "Old0.SDF"), Bytes("older first archive"));
    EXPECT_EQ(ReadBytes(base_ / "Old1.SDF"), Bytes("older second archive"));
    EXPECT_EQ(FileNames(base_.path()), filesBefore);  // no temporary file left
    // The list belongs to the MainWindow object, not to its HWND, so it can be read even after the
    // close box has ended the window.
    EXPECT_EQ(window.fileList().size(), 3u);
    EXPECT_EQ(IsWindow(window.hwnd()) == FALSE, c.windowEnds);
    // A destroyed window has no list box left to read, so these checks apply only where the window
    // stays.
    if (!c.windowEnds) {
      EXPECT_EQ(ListBoxTexts(GetDlgItem(window.hwnd(), IDC_FILE_LIST)), listed);
      EXPECT_TRUE(IsWindowEnabled(window.hwnd()));
      EXPECT_FALSE(window.busy());
    }
  }
}

}  // namespace
}  // namespace sdf::win32
