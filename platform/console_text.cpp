/*
 * Formats printf arguments into a string for WriteText, and converts UTF-8 to UTF-16 with a
 * replacement for each malformed byte; the two functions share no state.
 */
#include <cstdarg>
#include <cstdint>

#include "platform/console.h"

namespace sdf {

bool PrintText(std::FILE* stream, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list again;
  // The measuring pass uses up its argument list, so the writing pass needs its own copy.
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  if (length < 0) {
    va_end(again);
    return false;
  }
  // One char more than the text, for vsnprintf's terminating zero; the resize below drops it.
  std::string text(std::size_t(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(std::size_t(length));
  return WriteText(stream, text);
}

std::u16string Utf16FromUtf8(std::string_view utf8) {
  std::u16string wide;
  wide.reserve(utf8.size());
  const auto byte = [&utf8](std::size_t at) { return static_cast<unsigned char>(utf8[at]); };
  const auto isContinuation = [&](std::size_t at) {
    return at < utf8.size() && (byte(at) & 0xC0) == 0x80;
  };
  for (std::size_t at = 0; at < utf8.size();) {
    const unsigned lead = byte(at);
    std::size_t length = 0;
    std::uint32_t code = 0, least = 0;
    if (lead < 0x80) {
      wide.push_back(char16_t(lead));
      ++at;
      continue;
    }
    // Stray continuation bytes, C0, C1 and F5 to FF match no case and keep length 0, which the
    // check below rejects.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07, least = 0x10000;
    }
    std::size_t taken = 1;
    while (taken < length && isContinuation(at + taken)) {
      code = (code << 6) | (byte(at + taken) & 0x3F);
      ++taken;
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not characters either.
    if (length == 0 || taken < length || code < least || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      wide.push_back(u'\uFFFD');
      // Skips the lead byte alone, so the bytes behind it are examined afresh: E2 82 41 gives
      // U+FFFD twice, then 'A'.
      at += 1;
      continue;
    }
    if (code >= 0x10000) {
      // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
      code -= 0x10000;
      wide.push_back(char16_t(0xD800 + (code >> 10)));
      wide.push_back(char16_t(0xDC00 + (code & 0x3FF)));
    } else {
      wide.push_back(char16_t(code));
    }
    at += length;
  }
  return wide;
}

}  // namespace sdf
