// NameDialog (template 129) and the file-open result, through the real Win32Prompts: the
// dialog runs modally, so the test acts from a thread timer that fires inside its loop, as
// keys typed by a user would arrive.
#include <gtest/gtest.h>

#include <functional>

#include "desktop/win32/resource_ids.h"
#include "desktop/win32/win32_prompts.h"
#include "dialog_template.h"

namespace sdf::win32 {
namespace {

// AskWith stores a test's action here, starts a timer and enters the modal prompt; the prompt's
// own message loop then fires the timer, whose procedure finds the dialog and runs the action on
// it. The action is a global because a timer procedure gets no user pointer. Each action has to
// post a key that closes the dialog, or the prompt never returns. The last test opens no dialog
// and checks only how a file-open result is split.
std::function<void(HWND)> gWhenShown;

void CALLBACK ActOnNameDialog(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND dialog = FindWindowW(L"#32770", L"SDF name");
  if (!dialog) return;  // not up yet: the timer fires again
  // Stopped before the action, so that it runs once per dialog. A timer without a window is
  // identified by its id alone.
  KillTimer(nullptr, timer);
  gWhenShown(dialog);
}

std::optional<std::string> AskWith(std::function<void(HWND)> act,
                                   const ArchiveNameRequest& request = {}) {
  gWhenShown = std::move(act);
  // With no window the id passed is ignored; the system picks one and hands it to the procedure.
  SetTimer(nullptr, 0, 10, ActOnNameDialog);
  // Blocks until the dialog closes, so an action may capture the caller's locals by reference.
  return Win32Prompts().AskArchiveName(request);
}

std::wstring TextOf(HWND control) {
  std::wstring text(256, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), 256)));
  return text;
}

void Type(HWND control, const wchar_t* text) {
  // Posted, not sent: the characters wait in the queue until the action returns, then arrive in
  // order, ahead of a key posted after them.
  for (const wchar_t* c = text; *c; ++c) PostMessageW(control, WM_CHAR, *c, 1);
}

TEST(NameDialogTest, TypedNameLandsInTheFieldAndEnterAcceptsIt) {
  HWND focused = nullptr, edit = nullptr;
  LRESULT defaultId = 0;
  std::wstring caption(32, L'\0');
  const auto name = AskWith([&](HWND dialog) {
    focused = GetFocus();
    edit = GetDlgItem(dialog, IDC_ARCHIVE_NAME);
    defaultId = SendMessageW(dialog, DM_GETDEFID, 0, 0);
    caption.resize(GetWindowTextW(dialog, caption.data(), 32));
    Type(focused, L"Level2");
    // Return has to pass through the dialog's message loop, which turns it into the default
    // button's command; sent straight to the field, it would skip that step.
    PostMessageW(focused, WM_KEYDOWN, VK_RETURN, 1);
  });
  EXPECT_EQ(focused, edit);
  // The high word carries the DC_HASDEFID flag, so only the low word is the id.
  EXPECT_EQ(LOWORD(defaultId), IDOK);
  EXPECT_EQ(caption, L"SDF name");
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(*name, "Level2");
}

// The name offered is selected, so typing replaces it; the help line follows the typing.
TEST(NameDialogTest, TheOfferedNameAndTheHelpLine) {
  const ArchiveNameRequest request{
      "Level2", [](const std::string& typed) { return "Writes " + typed + "0.SDF in C:\\Data"; }};
  std::wstring offered, helpBefore;
  const auto name = AskWith(
      [&](HWND dialog) {
        offered = TextOf(GetDlgItem(dialog, IDC_ARCHIVE_NAME));
        helpBefore = TextOf(GetDlgItem(dialog, IDC_NAME_HELP));
        Type(GetFocus(), L"Town");
        PostMessageW(GetFocus(), WM_KEYDOWN, VK_RETURN, 1);
      },
      request);
  EXPECT_EQ(offered, L"Level2");
  EXPECT_EQ(helpBefore, L"Writes Level20.SDF in C:\\Data");
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(*name, "Town");
}

TEST(NameDialogTest, EscapeCancelsAndTheControlsSitWhereTheTemplateSays) {
  const auto dialogTemplate = test_support::LoadDialogTemplate(IDD_NAME_DIALOG);
  ASSERT_TRUE(dialogTemplate);
  const auto name = AskWith([&](HWND dialog) {
    for (const test_support::TemplateControl& control : dialogTemplate->controls) {
      // Mapped through the live dialog, since the size of a dialog unit depends on its font. In
      // both rectangles right and bottom hold width and height.
      const RECT want = test_support::PixelsOf(dialog, control.units);
      const RECT got = test_support::PlaceOf(dialog, GetDlgItem(dialog, control.id));
      EXPECT_EQ(got.left, want.left) << control.id;
      EXPECT_EQ(got.top, want.top) << control.id;
      EXPECT_EQ(got.right, want.right) << control.id;
      EXPECT_EQ(got.bottom, want.bottom) << control.id;
    }
    Type(GetFocus(), L"ignored");
    PostMessageW(GetFocus(), WM_KEYDOWN, VK_ESCAPE, 1);
  });
  EXPECT_FALSE(name.has_value());
}

TEST(NameDialogTest, OpenFileResultGivesFullPaths) {
  using namespace std::string_literals;
  const std::pair<std::wstring, std::vector<std::wstring>> cases[] = {
      {L"C:\\Data\\a.txt\0\0"s, {L"C:\\Data\\a.txt"}},
      {L"C:\\Data\0a.txt\0b.map\0\0"s, {L"C:\\Data\\a.txt", L"C:\\Data\\b.map"}},
      {L"C:\\\0a.txt\0b.map\0\0"s, {L"C:\\a.txt", L"C:\\b.map"}},
      {L"\0"s, {}},
  };
  for (const auto& [result, paths] : cases) EXPECT_EQ(SplitOpenFileResult(result), paths);
}

}  // namespace
}  // namespace sdf::win32
