// Archives patched on disk the way a hostile one would be made: from a real archive, with its
// scrambled root body rewritten in place.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string_view>
#include <vector>

#include "archive/rolling_xor.h"
#include "platform/little_endian.h"
#include "support/temp_dir.h"

namespace sdf::test_support {

inline void WriteBytes(const std::filesystem::path& path, const std::vector<std::byte>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Gives a root entry the same-length name `to` in place of `from`, as a hostile archive would:
// descramble the root body, patch the name, scramble it back.
inline void RenameRootEntry(const std::filesystem::path& archive, std::string_view from,
                            std::string_view to) {
  ASSERT_EQ(from.size(), to.size());
  auto bytes = ReadBytes(archive);
  auto descrambledWord = [&](std::size_t at) {
    std::byte word[4];
    std::copy_n(bytes.begin() + std::ptrdiff_t(at), 4, word);
    ScrambleArchive(word);
    return LoadLe32(word);
  };
  const std::uint32_t count = descrambledWord(8);
  const std::span<std::byte> body(bytes.data() + 16, descrambledWord(12));
  ScrambleArchive(body);
  bool renamed = false;
  for (std::uint32_t i = 0; i < count && !renamed; ++i) {
    std::byte* name = body.data() + LoadLe32(body.data() + 4 * i) + 9;
    if (std::string_view(reinterpret_cast<const char*>(name)) != from) continue;
    std::transform(to.begin(), to.end(), name, [](char c) { return std::byte(c); });
    renamed = true;
  }
  ASSERT_TRUE(renamed) << from;
  ScrambleArchive(body);
  WriteBytes(archive, bytes);
}

}  // namespace sdf::test_support
