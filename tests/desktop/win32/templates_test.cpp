// The dialog templates as the resource compiler made them, against the tables they were
// written from, and the live windows the dialog manager builds from them.
#include <gtest/gtest.h>

#include "builder/scripted_prompts.h"
#include "desktop/win32/main_window.h"
#include "desktop/win32/resource_ids.h"
#include "desktop/win32/wide_text.h"
#include "dialog_template.h"
#include "support/temp_dir.h"
#include "win32_test_support.h"

namespace sdf::win32 {
namespace {

using test_support::DialogTemplate;
using test_support::LoadDialogTemplate;
using test_support::PixelsOf;
using test_support::PlaceOf;
using test_support::TemplateControl;

// The Add directories row spells its bits out instead of using this, since that button is the one
// without WS_VISIBLE.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// Both dialogs are compared with this for equality, so one extra or missing bit fails. DS_SETFONT
// is the bit that makes a template carry the point size and font name read below.
constexpr DWORD kDialogStyle =
    DS_MODALFRAME | DS_3DLOOK | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;

// `units` holds a position and a size in dialog units, not four edges: {319, 7, 88, 14} is a
// control at x 319, y 7 that is 88 wide and 14 high, so `right` and `bottom` are its width and
// height.
struct Expected {
  const wchar_t* windowClass;
  int id;
  const wchar_t* text;
  RECT units;
  DWORD style;
  DWORD exStyle;
};

// Rows are matched by position, so a control moved in the template fails even if nothing else
// about it changed. The size check comes first because the loop indexes both lists; when it fails,
// it leaves this helper only and the calling test goes on.
void ExpectControls(const DialogTemplate& dialog, const std::vector<Expected>& expected) {
  ASSERT_EQ(dialog.controls.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {  // in tab order
    const TemplateControl& got = dialog.controls[i];
    const Expected& want = expected[i];
    // Adds the control's id to each failure in this round of the loop, as the expectations alone
    // would not tell which control is meant.
    SCOPED_TRACE(want.id);
    EXPECT_EQ(got.windowClass, want.windowClass);
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.units.left, want.units.left);
    EXPECT_EQ(got.units.top, want.units.top);
    EXPECT_EQ(got.units.right, want.units.right);
    EXPECT_EQ(got.units.bottom, want.units.bottom);
    // The XOR leaves just the bits that differ: a control that lost WS_TABSTOP prints 10000.
    EXPECT_EQ(got.style, want.style) << std::hex << (got.style ^ want.style);
    EXPECT_EQ(got.exStyle, want.exStyle) << std::hex << (got.exStyle ^ want.exStyle);
  }
}

// Each control of the live window sits where its dialog units say.
void ExpectPlaced(HWND window, const DialogTemplate& dialog) {
  for (const TemplateControl& control : dialog.controls) {
    SCOPED_TRACE(control.id);
    HWND child = GetDlgItem(window, control.id);
    ASSERT_NE(child, nullptr);
    // Dialog units scale with the dialog's font, so the expected pixels are worked out from the
    // live window and not written down as numbers.
    const RECT want = PixelsOf(window, control.units);
    const RECT got = PlaceOf(window, child);
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.top, want.top);
    EXPECT_EQ(got.right, want.right);
    EXPECT_EQ(got.bottom, want.bottom);
  }
}

TEST(TemplatesTest, MainDialog) {
  const auto dialog = LoadDialogTemplate(IDD_MAIN_DIALOG);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->style, kDialogStyle);
  EXPECT_EQ(dialog->exStyle, DWORD{WS_EX_APPWINDOW});  // shown in the task bar
  EXPECT_EQ(dialog->units.right, 414);
  EXPECT_EQ(dialog->units.bottom, 370);
  EXPECT_EQ(dialog->caption, L"Bundlesmith");
  EXPECT_EQ(dialog->fontPoints, 8);
  EXPECT_EQ(dialog->fontName, L"MS Sans Serif");
  // LBS_NOINTEGRALHEIGHT keeps the list box at the height it was given. Without it Windows may
  // shrink the box to whole rows, and the placement check further down could fail.
  constexpr DWORD kList = LBS_SORT | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_EXTENDEDSEL |
                          WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP;
  // Tab order does not follow the ids: the list box, 1000, comes third. Add files has to stay
  // first, as the focus check at the end of this test expects it to get the focus when the dialog
  // opens.
  ExpectControls(*dialog,
                 {
                     {L"Button",
                      1001,
                      L"&Add files",
                      {319, 7, 88, 14},
                      kChild | BS_DEFPUSHBUTTON | WS_TABSTOP,
                      0},
                     {L"Button",
                      1002,
                      L"&Delete files",
                      {319, 28, 88, 14},
                      kChild | BS_PUSHBUTTON | WS_TABSTOP,
                      0},
                     {L"ListBox", 1000, L"", {7, 7, 309, 349}, kChild | kList, WS_EX_ACCEPTFILES},
                     {L"Button",
                      1003,
                      L"&Create SDF",
                      {319, 49, 88, 14},
                      kChild | BS_PUSHBUTTON | WS_TABSTOP,
                      0},
                     {L"Button",
                      1004,
                      L"Add directories",
                      {319, 70, 88, 14},
                      WS_CHILD | WS_DISABLED | BS_PUSHBUTTON | WS_TABSTOP,
                      0},
                 });

  // Declared before the window, which is given a pointer to the prompts, so that both outlive it
  // when the test ends.
  sdf::test_support::ScriptedPrompts prompts;
  sdf::test_support::TempDir base;
  MainWindow window(base.path(), &prompts);
  ASSERT_TRUE(window.Create()) << test_support::kNoWindowHint;
  ShowWindow(window.hwnd(), SW_SHOW);
  SetForegroundWindow(window.hwnd());  // the focus is only there once the window is active
  test_support::PumpMessages();
  ExpectPlaced(window.hwnd(), *dialog);
  // IsWindowVisible is also false for a child of a hidden window, so this says something about the
  // button only because the dialog was shown above.
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(window.hwnd(), IDC_ADD_DIRECTORIES)));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window.hwnd(), IDC_ADD_DIRECTORIES)));
  // A dialog template has no place for an icon, so the handles have to come from the window's own
  // code.
  EXPECT_NE(SendMessageW(window.hwnd(), WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(SendMessageW(window.hwnd(), WM_GETICON, ICON_SMALL, 0), 0);
  // The low word of the answer is the id; the high word carries the DC_HASDEFID mark and must be
  // cut off. The id is that of the button with BS_DEFPUSHBUTTON in the table.
  EXPECT_EQ(LOWORD(SendMessageW(window.hwnd(), DM_GETDEFID, 0, 0)), IDC_ADD_FILES);
  EXPECT_EQ(GetFocus(), GetDlgItem(window.hwnd(), IDC_ADD_FILES));
}

TEST(TemplatesTest, NameDialog) {
  const auto dialog = LoadDialogTemplate(IDD_NAME_DIALOG);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->style, kDialogStyle);
  EXPECT_EQ(dialog->units.right, 250);
  // The help line starts at 44 and is 10 high, so it ends at 54 and leaves 4 units below it.
  EXPECT_EQ(dialog->units.bottom, 58);  // the template's 47 and the help line
  EXPECT_EQ(dialog->caption, L"SDF name");
  EXPECT_EQ(dialog->fontPoints, 8);
  EXPECT_EQ(dialog->fontName, L"MS Sans Serif");
  // No control is the default button: the dialog's default command, OK, takes Enter.
  ExpectControls(
      *dialog,
      {
          {L"Button", IDOK, L"OK", {7, 26, 50, 14}, kChild | BS_PUSHBUTTON | WS_TABSTOP, 0},
          {L"Button",
           IDCANCEL,
           L"Cancel",
           {193, 26, 50, 14},
           kChild | BS_PUSHBUTTON | WS_TABSTOP,
           0},
          {L"Edit",
           1003,
           L"",
           {7, 9, 236, 14},
           kChild | ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP,
           0},
          {L"Static",
           IDC_NAME_HELP,
           L"",
           {7, 44, 236, 10},
           kChild | SS_LEFT | SS_PATHELLIPSIS | SS_NOPREFIX,
           0},
      });
}

// The templates spell the texts that builder/ gives both shells: a change there is a change
// here too, or this fails.
TEST(TemplatesTest, TheTemplatesSayWhatTheSharedTextsSay) {
  // A missing control gives a text that no label has, so the comparison fails and shows the
  // reason, where an empty string could pass for a control without text.
  const auto textOf = [](const DialogTemplate& dialog, int id) {
    for (const TemplateControl& control : dialog.controls) {
      if (control.id == id) return control.text;
    }
    return std::wstring(L"(no control)");
  };
  const auto main = LoadDialogTemplate(IDD_MAIN_DIALOG);
  const auto name = LoadDialogTemplate(IDD_NAME_DIALOG);
  const auto progress = LoadDialogTemplate(IDD_PROGRESS_DIALOG);
  ASSERT_TRUE(main && name && progress);
  EXPECT_EQ(main->caption, Widen(kWindowCaption));
  // Driven by the shared list, so a command added to kButtonCommands needs a button with its id
  // and label in the main template.
  for (const DialogCommand command : kButtonCommands) {
    EXPECT_EQ(textOf(*main, InfoOf(command).id), Widen(InfoOf(command).label));
  }
  EXPECT_EQ(textOf(*main, kAddDirectoriesId), Widen(kAddDirectoriesLabel));
  EXPECT_EQ(IDC_FILE_LIST, kFileListId);
  EXPECT_EQ(name->caption, Widen(kNamePromptCaption));
  EXPECT_EQ(textOf(*name, IDOK), Widen(kOkLabel));
  EXPECT_EQ(textOf(*name, IDCANCEL), Widen(kCancelLabel));
  EXPECT_EQ(progress->caption, Widen(kProgressCaption));
  EXPECT_EQ(textOf(*progress, IDCANCEL), Widen(kCancelLabel));
}

TEST(TemplatesTest, ApplicationIconHasBothSizes) {
  for (int size : {16, 32}) {
    // Loaded without LR_SHARED, the icon belongs to the test, which has to destroy it.
    HICON icon = static_cast<HICON>(LoadImageW(
        GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_BUNDLESMITH), IMAGE_ICON, size, size, 0));
    ASSERT_NE(icon, nullptr) << size;
    ICONINFO info{};
    // GetIconInfo makes new bitmaps for the colours and the mask; the caller owns both and deletes
    // them below, apart from the icon.
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bitmap{};
    GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
    EXPECT_EQ(bitmap.bmWidth, size);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
}

}  // namespace
}  // namespace sdf::win32
