// Offsets in messages about archives, in hex as a hex dump shows them ("0x1f40").
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sdf {

inline std::string HexOffset(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace sdf
