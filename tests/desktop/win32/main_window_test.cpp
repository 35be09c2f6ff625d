// The main window on Windows as a view over the dialog model, driven by the messages a user's
// actions send: BM_CLICK on the buttons, WM_DROPFILES with a DROPFILES block, keys, the close
// box, with the prompts scripted and real builds writing real archives. The scenarios
// themselves are the model's, tested in tests/builder.
#include "desktop/win32/main_window.h"

#include <commctrl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "builder/build_messages.h"
#include "builder/scripted_prompts.h"
#include "desktop/win32/resource_ids.h"
#include "desktop/win32/wide_text.h"
#include "platform/path_text.h"
#include "support/archive_contents.h"
#include "support/temp_dir.h"
#include "win32_test_support.h"

namespace sdf::win32 {
namespace {

using sdf::test_support::ArchivedFiles;
using sdf::test_support::BuildGate;
using sdf::test_support::Bytes;
using sdf::test_support::FileNames;
using sdf::test_support::ReadBytes;
using sdf::test_support::ScriptedPrompts;
using sdf::test_support::TempDir;
using test_support::ListBoxTexts;
using test_support::MakeDrop;
using test_support::PumpMessages;
using test_support::PumpUntil;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* path : {"a.txt", "Maps/Town.map", "Pack/README.TXT", "Pack/pack.sdf",
                             "Pack/Sub/music.mpd", "Sfx/boom.wav", "Sfx/bang.wav"}) {
      base_.Write(path, std::string("data of ") + path);
    }
    outside_.Write("x.txt", "outside");
    ASSERT_TRUE(window_.Create()) << test_support::kNoWindowHint;
    ShowWindow(window_.hwnd(), SW_SHOW);
    PumpMessages();
  }

  HWND Control(int id) const { return GetDlgItem(window_.hwnd(), id); }
  std::vector<std::string> Listed() const { return ListBoxTexts(Control(IDC_FILE_LIST)); }
  void Click(int id) { SendMessageW(Control(id), BM_CLICK, 0, 0); }
  void Drop(const std::vector<std::filesystem::path>& paths) {
    SendMessageW(Control(IDC_FILE_LIST), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(paths)),
                 0);
  }
  bool Idle() {
    return PumpUntil([&] { return !window_.model().busy(); });
  }

  TempDir base_;
  TempDir outside_;
  ScriptedPrompts prompts_;
  MainWindow window_{base_.path(), &prompts_};
};

TEST_F(MainWindowTest, ADropReturnsAtOnceAndTheListBoxShowsTheDisplayOrderWithBackslashes) {
  Drop({base_ / "Maps/Town.map", outside_ / "x.txt", base_ / "Pack", base_ / "old.SDF"});
  // The drop only recorded its items: nothing listed and no message yet.
  EXPECT_TRUE(Listed().empty());
  EXPECT_TRUE(prompts_.messages.empty());
  ASSERT_TRUE(Idle());
  EXPECT_THAT(Listed(), ElementsAre("Maps\\Town.map", "Pack\\README.TXT", "Pack\\Sub\\music.mpd"));
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].owner, MessageOwner::kFileList);

  Drop({base_ / "MAPS/TOWN.MAP", base_ / "a.txt", base_ / "Sfx"});
  ASSERT_TRUE(Idle());
  EXPECT_THAT(Listed(), ElementsAre("a.txt", "Maps\\Town.map", "Pack\\README.TXT",
                                    "Pack\\Sub\\music.mpd", "Sfx\\bang.wav", "Sfx\\boom.wav"));
  EXPECT_EQ(Listed(), window_.model().list().entries());
  // The horizontal scroll bar reaches past the longest entry's end, and the tooltip shows the
  // entry under the pointer in full.
  HWND listBox = Control(IDC_FILE_LIST);
  EXPECT_GT(SendMessageW(listBox, LB_GETHORIZONTALEXTENT, 0, 0), 0);
  RECT item;
  SendMessageW(listBox, LB_GETITEMRECT, 3, reinterpret_cast<LPARAM>(&item));
  POINT at{item.left + 5, (item.top + item.bottom) / 2};
  ClientToScreen(listBox, &at);
  SetCursorPos(at.x, at.y);
  NMTTDISPINFOW info{};
  info.hdr.hwndFrom = window_.tooltip();
  info.hdr.code = TTN_GETDISPINFOW;
  ASSERT_NE(window_.tooltip(), nullptr);
  SendMessageW(window_.hwnd(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
  ASSERT_NE(info.lpszText, nullptr);
  EXPECT_EQ(Narrow(info.lpszText), Listed()[3]);

  // Delete files takes the list box's selection.
  HWND list = Control(IDC_FILE_LIST);
  for (int index : {1, 2, 4}) SendMessageW(list, LB_SETSEL, TRUE, index);
  Click(IDC_DELETE_FILES);
  EXPECT_THAT(Listed(), ElementsAre("a.txt", "Pack\\Sub\\music.mpd", "Sfx\\boom.wav"));
  Click(IDC_DELETE_FILES);  // nothing selected: nothing changes
  EXPECT_EQ(Listed().size(), 3u);
}

TEST_F(MainWindowTest, AddFilesAndCreateSdfWithANameOutsideAscii) {
  const std::string name = "Musik/Lied f\xC3\xBCr dich.mpd";  // "für" in UTF-8
  base_.Write(PathFromUtf8(name), "song");
  prompts_.filesToAdd.push_back({Utf8FromPath(base_ / PathFromUtf8(name))});
  Click(IDC_ADD_FILES);
  ASSERT_THAT(Listed(), ElementsAre("Musik\\Lied f\xC3\xBCr dich.mpd"));
  prompts_.filesToAdd.push_back({Utf8FromPath(base_ / "Sfx/boom.wav")});
  Click(IDC_ADD_FILES);
  prompts_.archiveNames.push_back("Lieder");
  Click(IDC_CREATE_SDF);
  EXPECT_TRUE(window_.model().busy());
  EXPECT_NE(window_.progressWindow(), nullptr);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(window_.progressWindow(), nullptr);
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].caption, "Success") << prompts_.messages[0].text;
  EXPECT_THAT(prompts_.messages[0].text,
              StartsWith("SDF(s) created.\nLieder0.SDF written: 1 file"));
  EXPECT_THAT(ArchivedFiles(base_ / "Lieder1.SDF"), ElementsAre("MUSIK/LIED F\xC3\xBCR DICH.MPD"));
  EXPECT_THAT(ArchivedFiles(base_ / "Lieder0.SDF"), ElementsAre("SFX/BOOM.WAV"));
}

// During a build the main window stays enabled (so its close box can be clicked) but takes no
// command, its list refuses drops, and the progress window shows the file as the list does.
// Each way of cancelling stops the build; the main window's close box, as the system sends it
// (WM_SYSCOMMAND SC_CLOSE), then ends the window once the message was seen.
TEST_F(MainWindowTest, DuringABuildNothingActsAndEachWayOfCancellingStopsIt) {
  // Empty: a build replaces only an archive or an empty file.
  base_.Write("Old0.SDF", "");
  base_.Write("Old1.SDF", "");
  struct Case {
    const char* name;
    std::function<void(HWND main, HWND progress)> cancel;
    bool windowEnds;
  };
  const Case cases[] = {
      {"Cancel button",
       [](HWND, HWND progress) { PostMessageW(GetDlgItem(progress, IDCANCEL), BM_CLICK, 0, 0); },
       false},
      {"Escape in the progress window",
       [](HWND, HWND progress) {
         PostMessageW(GetDlgItem(progress, IDC_PROGRESS_BAR), WM_KEYDOWN, VK_ESCAPE, 0);
       },
       false},
      {"close box", [](HWND main, HWND) { PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPrompts prompts;
    MainWindow window(base_.path(), &prompts);
    ASSERT_TRUE(window.Create()) << test_support::kNoWindowHint;
    HWND main = window.hwnd();
    HWND list = GetDlgItem(main, IDC_FILE_LIST);
    ShowWindow(main, SW_SHOW);
    SetForegroundWindow(main);
    SendMessageW(list, WM_DROPFILES,
                 reinterpret_cast<WPARAM>(MakeDrop({base_ / "Maps", base_ / "Pack"})), 0);
    ASSERT_TRUE(PumpUntil([&] { return !window.model().busy(); }));
    const std::vector<std::string> listed = ListBoxTexts(list);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_TRUE(GetWindowLongW(list, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    const std::vector<std::string> filesBefore = FileNames(base_.path());

    BuildGate gate;
    window.model().SetBuildInputHook(gate.Hook());
    prompts.archiveNames = {"Old", "Second"};
    prompts.answers = {true};  // replace the older archives
    prompts.filesToAdd.push_back({Utf8FromPath(base_ / "a.txt")});
    SendMessageW(GetDlgItem(main, IDC_CREATE_SDF), BM_CLICK, 0, 0);
    gate.released = 1;  // one chunk in, so that a file is being packed
    ASSERT_TRUE(PumpUntil([&] { return gate.entered >= 2; }));
    HWND progress = window.progressWindow();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_FALSE(GetWindowLongW(list, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    // Enter does not reach the Cancel button: the focus is elsewhere.
    EXPECT_NE(GetFocus(), GetDlgItem(progress, IDCANCEL));
    ASSERT_TRUE(PumpUntil([&] {
      std::wstring file(260, L'\0');
      file.resize(GetDlgItemTextW(progress, IDC_PROGRESS_FILE, file.data(), 260));
      return file.find(L'\\') != std::wstring::npos;
    }));
    // The numbers: bytes done of the whole list's bytes (the build is held, so they stay).
    const BuildProgress held = window.model().Progress();
    const std::wstring amountsStart =
        Widen(DescribeBytes(held.bytesDone) + " of " + DescribeBytes(held.bytesTotal));
    ASSERT_TRUE(PumpUntil([&] {
      std::wstring amounts(260, L'\0');
      amounts.resize(GetDlgItemTextW(progress, IDC_PROGRESS_AMOUNTS, amounts.data(), 260));
      return amounts.starts_with(amountsStart);
    }));

    PostMessageW(GetDlgItem(main, IDC_CREATE_SDF), BM_CLICK, 0, 0);
    PostMessageW(GetDlgItem(main, IDC_ADD_FILES), BM_CLICK, 0, 0);
    PostMessageW(list, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({base_ / "a.txt"})), 0);
    PostMessageW(list, LB_SETSEL, TRUE, 0);
    PostMessageW(GetDlgItem(main, IDC_DELETE_FILES), BM_CLICK, 0, 0);
    PostMessageW(GetDlgItem(main, IDC_ADD_FILES), WM_KEYDOWN, VK_ESCAPE, 0);
    PumpMessages();
    EXPECT_FALSE(window.model().Progress().cancelling);
    c.cancel(main, progress);
    ASSERT_TRUE(PumpUntil([&] { return !window.model().busy(); }));

    EXPECT_EQ(prompts.nameQuestions, 1);
    EXPECT_EQ(prompts.fileQuestions, 0);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].caption, "Error");
    EXPECT_EQ(prompts.messages[0].text, "The build was cancelled; nothing was replaced.");
    EXPECT_EQ(ReadBytes(base_ / "Old0.SDF"), Bytes(""));
    EXPECT_EQ(ReadBytes(base_ / "Old1.SDF"), Bytes(""));
    EXPECT_EQ(FileNames(base_.path()), filesBefore);  // no temporary file left
    EXPECT_EQ(window.model().list().size(), 3u);
    EXPECT_EQ(IsWindow(main) == FALSE, c.windowEnds);
    if (!c.windowEnds) {
      EXPECT_EQ(ListBoxTexts(list), listed);
      EXPECT_TRUE(GetWindowLongW(list, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
      EXPECT_EQ(window.progressWindow(), nullptr);
    }
  }
}

// The additions for daily use: the title follows the list, Delete / Ctrl+A / Ctrl+R on the
// list and the context menu's commands, Alt+letter on the buttons, gone files marked, the
// window centred and resizable with the room going to the list, and a question before
// Escape throws a listed collection away.
TEST_F(MainWindowTest, KeysMenuTitleMarksResizeAndTheDiscardQuestion) {
  HWND main = window_.hwnd();
  HWND list = Control(IDC_FILE_LIST);
  const auto title = [&] {
    std::wstring text(256, L'\0');
    text.resize(GetWindowTextW(main, text.data(), 256));
    return Narrow(text);
  };
  EXPECT_EQ(title(), "Bundlesmith");
  Drop({base_ / "Maps", base_ / "a.txt", base_ / "Sfx"});
  ASSERT_TRUE(Idle());
  EXPECT_EQ(title(), window_.model().Title());
  EXPECT_THAT(title(), StartsWith("Bundlesmith \xE2\x80\x94 4 files, "));

  test_support::PressWithCtrl(list, 'A');
  EXPECT_EQ(SendMessageW(list, LB_GETSELCOUNT, 0, 0), 4);
  SendMessageW(list, LB_SETSEL, FALSE, -1);
  SendMessageW(list, LB_SETSEL, TRUE, 0);
  PostMessageW(list, WM_KEYDOWN, VK_DELETE, 0);
  PumpMessages();
  EXPECT_THAT(Listed(), ElementsAre("Maps\\Town.map", "Sfx\\bang.wav", "Sfx\\boom.wav"));
  EXPECT_THAT(title(), HasSubstr("3 files"));
  SendMessageW(list, LB_SETSEL, TRUE, 0);
  // The context menu's item.
  SendMessageW(main, WM_COMMAND, InfoOf(DialogCommand::kDeleteFiles).id, 0);
  EXPECT_THAT(Listed(), ElementsAre("Sfx\\bang.wav", "Sfx\\boom.wav"));

  // Alt and the underlined letter press the button.
  prompts_.filesToAdd.push_back({Utf8FromPath(base_ / "a.txt")});
  PostMessageW(list, WM_SYSCHAR, L'a', 1 << 29);
  PumpMessages();
  EXPECT_EQ(prompts_.fileQuestions, 1);
  EXPECT_THAT(Listed(), ElementsAre("a.txt", "Sfx\\bang.wav", "Sfx\\boom.wav"));

  // A file gone by the build is marked; Ctrl+R takes it off.
  std::filesystem::remove(base_ / "Sfx/bang.wav");
  prompts_.archiveNames.push_back("Gone");
  Click(IDC_CREATE_SDF);
  ASSERT_TRUE(Idle());
  EXPECT_THAT(prompts_.messages.back().text,
              HasSubstr("This listed file is gone:\n  Sfx\\bang.wav"));
  EXPECT_THAT(Listed(), ElementsAre("a.txt", "Sfx\\bang.wav  (gone)", "Sfx\\boom.wav"));
  // Anywhere in the window, as Delete and Ctrl+A are.
  test_support::PressWithCtrl(Control(IDC_ADD_FILES), 'R');
  EXPECT_THAT(Listed(), ElementsAre("a.txt", "Sfx\\boom.wav"));

  // Centred on its screen; larger, the list takes the room and the buttons keep their place.
  RECT frame, list0, button0;
  GetWindowRect(main, &frame);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(main, MONITOR_DEFAULTTONEAREST), &monitor);
  EXPECT_NEAR((frame.left + frame.right) / 2, (monitor.rcWork.left + monitor.rcWork.right) / 2, 1);
  EXPECT_NEAR((frame.top + frame.bottom) / 2, (monitor.rcWork.top + monitor.rcWork.bottom) / 2, 1);
  EXPECT_TRUE(GetWindowLongW(main, GWL_STYLE) & WS_THICKFRAME);
  // From the screen's corner, so that the larger window fits on a small screen too.
  SetWindowPos(main, nullptr, monitor.rcWork.left, monitor.rcWork.top, 0, 0,
               SWP_NOZORDER | SWP_NOSIZE);
  GetWindowRect(main, &frame);
  GetWindowRect(list, &list0);
  GetWindowRect(Control(IDC_CREATE_SDF), &button0);
  SetWindowPos(main, nullptr, 0, 0, frame.right - frame.left + 200, frame.bottom - frame.top + 40,
               SWP_NOZORDER | SWP_NOMOVE);
  RECT list1, button1, frame1;
  GetWindowRect(main, &frame1);
  GetWindowRect(list, &list1);
  GetWindowRect(Control(IDC_CREATE_SDF), &button1);
  // The system may hold a window to its screen's size: the list grows as the window did.
  ASSERT_GT(frame1.right - frame1.left, frame.right - frame.left);
  EXPECT_EQ(list1.right - list1.left,
            list0.right - list0.left + (frame1.right - frame1.left) - (frame.right - frame.left));
  EXPECT_EQ(list1.bottom - list1.top,
            list0.bottom - list0.top + (frame1.bottom - frame1.top) - (frame.bottom - frame.top));
  EXPECT_EQ(frame1.right - button1.left, frame.right - button0.left);
  EXPECT_EQ(button1.top - frame1.top, button0.top - frame.top);
  SetWindowPos(main, nullptr, 0, 0, 100, 100, SWP_NOZORDER | SWP_NOMOVE);
  GetWindowRect(main, &frame1);
  EXPECT_EQ(frame1.right - frame1.left, frame.right - frame.left);  // never below the template

  // Escape with files listed asks first; No keeps the window.
  prompts_.answers = {false};
  PostMessageW(list, WM_KEYDOWN, VK_ESCAPE, 0);
  PumpMessages();
  EXPECT_THAT(prompts_.questions, ElementsAre("Discard the list?"));
  EXPECT_TRUE(IsWindow(main));
}

}  // namespace
}  // namespace sdf::win32
