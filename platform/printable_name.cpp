#include "platform/printable_name.h"

#include <cstddef>
#include <cstdio>

#include "platform/native_path.h"

namespace sdf {
namespace {

// Length of the well-formed UTF-8 sequence of two or more bytes at the start of `text`, or 0.
// Overlong forms, surrogates and values past U+10FFFF are not well formed, and the C1 controls
// U+0080 to U+009F count as broken too: some terminals act on them as on ESC sequences.
std::size_t MultiByteSequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    if (lead == 0xc2) low = 0xa0;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  }
  return length;
}

}  // namespace

std::string PrintableName(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Where '\' separates paths (Windows) no name holds one, and every path shows it as is.
    if (text[i] == '\\' && kPathSeparator != '\\') {
      shown += "\\\\";
      ++i;
    } else if (byte >= 0x20 && byte < 0x7f) {
      shown += text[i];
      ++i;
    } else if (const std::size_t length = byte >= 0x80 ? MultiByteSequenceLength(text.substr(i)) : 0;
               length > 0) {
      shown.append(text.substr(i, length));
      i += length;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
      ++i;
    }
  }
  return shown;
}

}  // namespace sdf
