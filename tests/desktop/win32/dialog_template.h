// Reads a DIALOGEX template back from the test program's own resources, so that tests check
// what the resource compiler made of the .rc file: every control's class, id, text, position
// and style, in tab order.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace sdf::win32::test_support {

struct TemplateControl {
  std::wstring windowClass;  // "Button", "Edit", "Static", "ListBox", or the class name given
  int id = 0;
  std::wstring text;
  RECT units{};  // left, top, width, height in dialog units
  DWORD style = 0;
  DWORD exStyle = 0;
};

struct DialogTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT units{};  // 0, 0, width, height
  std::wstring caption;
  int fontPoints = 0;
  std::wstring fontName;
  std::vector<TemplateControl> controls;
};

class TemplateCursor {
 public:
  explicit TemplateCursor(const std::byte* at) : at_(at) {}
  template <typename T>
  T Take() {
    T value;
    std::memcpy(&value, at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }
  std::wstring TakeString() {
    std::wstring text;
    for (wchar_t c; (c = static_cast<wchar_t>(Take<std::uint16_t>())) != 0;) text += c;
    return text;
  }
  // A name or an ordinal: the predefined control classes are ordinals.
  std::wstring TakeNameOrOrdinal() {
    std::uint16_t first;
    std::memcpy(&first, at_, 2);
    if (first == 0x0000) return Take<std::uint16_t>(), L"";
    if (first != 0xFFFF) return TakeString();
    Take<std::uint16_t>();
    switch (const std::uint16_t ordinal = Take<std::uint16_t>()) {
      case 0x80:
        return L"Button";
      case 0x81:
        return L"Edit";
      case 0x82:
        return L"Static";
      case 0x83:
        return L"ListBox";
      case 0x84:
        return L"ScrollBar";
      case 0x85:
        return L"ComboBox";
      default:
        return L"#" + std::to_wstring(ordinal);
    }
  }
  void AlignTo4(const std::byte* start) {
    while ((at_ - start) % 4) ++at_;
  }

 private:
  const std::byte* at_;
};

inline std::optional<DialogTemplate> LoadDialogTemplate(int id) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC resource =
      FindResourceW(module, MAKEINTRESOURCEW(id), reinterpret_cast<LPCWSTR>(RT_DIALOG));
  if (!resource) return std::nullopt;
  const auto* start = static_cast<const std::byte*>(LockResource(LoadResource(module, resource)));
  TemplateCursor in(start);
  if (in.Take<std::uint16_t>() != 1 || in.Take<std::uint16_t>() != 0xFFFF) return std::nullopt;
  DialogTemplate dialog;
  in.Take<DWORD>();  // help id
  dialog.exStyle = in.Take<DWORD>();
  dialog.style = in.Take<DWORD>();
  const int count = in.Take<std::uint16_t>();
  dialog.units.left = in.Take<std::int16_t>();
  dialog.units.top = in.Take<std::int16_t>();
  dialog.units.right = in.Take<std::int16_t>();
  dialog.units.bottom = in.Take<std::int16_t>();
  in.TakeNameOrOrdinal();  // menu
  in.TakeNameOrOrdinal();  // class
  dialog.caption = in.TakeString();
  if (dialog.style & (DS_SETFONT | DS_SHELLFONT)) {
    dialog.fontPoints = in.Take<std::uint16_t>();
    in.Take<std::uint16_t>();  // weight
    in.Take<std::uint16_t>();  // italic, character set
    dialog.fontName = in.TakeString();
  }
  for (int i = 0; i < count; ++i) {
    in.AlignTo4(start);
    TemplateControl control;
    in.Take<DWORD>();  // help id
    control.exStyle = in.Take<DWORD>();
    control.style = in.Take<DWORD>();
    control.units.left = in.Take<std::int16_t>();
    control.units.top = in.Take<std::int16_t>();
    control.units.right = in.Take<std::int16_t>();
    control.units.bottom = in.Take<std::int16_t>();
    control.id = static_cast<int>(in.Take<DWORD>());
    control.windowClass = in.TakeNameOrOrdinal();
    control.text = in.TakeNameOrOrdinal();
    const std::uint16_t extra = in.Take<std::uint16_t>();
    for (std::uint16_t b = 0; b < extra; ++b) in.Take<std::byte>();
    dialog.controls.push_back(std::move(control));
  }
  return dialog;
}

// Where the dialog manager put a control of `units`: each of x, y, width and height mapped.
inline RECT PixelsOf(HWND dialog, const RECT& units) {
  RECT mapped = units;
  MapDialogRect(dialog, &mapped);
  return mapped;
}

// The control's left, top, width and height in the dialog's client coordinates.
inline RECT PlaceOf(HWND dialog, HWND control) {
  RECT got;
  GetWindowRect(control, &got);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&got), 2);
  return {got.left, got.top, got.right - got.left, got.bottom - got.top};
}

}  // namespace sdf::win32::test_support
