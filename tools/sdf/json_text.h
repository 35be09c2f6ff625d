// JSON output of `sdf list --json`. Names go in as sdf prints them everywhere (PrintableName:
// control bytes and invalid UTF-8 as \xHH, a backslash as \\), so that the document is valid
// UTF-8 whatever an archive holds, and the same name reads the same in every form of output.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/printable_name.h"

namespace sdf::cli {

// `text` as a JSON string, quotes included.
inline std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (char c : PrintableName(text)) {
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      json += escaped;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

}  // namespace sdf::cli
