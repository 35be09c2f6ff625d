// Little-endian loads and stores for the on-disk fields of every format in the toolkit.
// All fixed-width numbers go through these two helpers; no struct is cast over bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sdf {

inline void StoreLe16(std::byte* p, std::uint16_t value) {
  p[0] = static_cast<std::byte>(value);
  p[1] = static_cast<std::byte>(value >> 8);
}

inline std::uint32_t LoadLe32(const std::byte* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void StoreLe32(std::byte* p, std::uint32_t value) {
  p[0] = static_cast<std::byte>(value);
  p[1] = static_cast<std::byte>(value >> 8);
  p[2] = static_cast<std::byte>(value >> 16);
  p[3] = static_cast<std::byte>(value >> 24);
}

}  // namespace sdf
