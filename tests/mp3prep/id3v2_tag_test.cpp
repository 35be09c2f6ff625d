// Recognising a leading ID3v2 header and the length of its tag.
#include "mp3prep/id3v2_tag.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::Bytes;

TEST(Id3v2TagTest, HeaderGivesTheWholeTagLength) {
  struct Case {
    const char* what;
    std::vector<std::byte> head;
    std::optional<std::uint32_t> length;
  };
  // The length covers the ten header bytes too. Each size byte carries seven bits: 2, 1 gives 2 *
  // 128 + 1 = 257, so 267 in all. Version 2.4 adds ten more for a footer, 10 + 5 + 10 = 25, while
  // 2.3 with the same flag stays at 15. Four bytes of 0x7F give 0x0FFFFFFF, so the sum still fits
  // in 32 bits.
  const Case cases[] = {
      {"v2.3, 257-byte body", Bytes({'I', 'D', '3', 3, 0, 0, 0, 0, 2, 1}), 10 + 257},
      {"v2.2", Bytes({'I', 'D', '3', 2, 0, 0, 0, 0, 0, 5}), 15},
      {"v2.4 with footer", Bytes({'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 5}), 25},
      {"v2.3 ignores the footer bit", Bytes({'I', 'D', '3', 3, 0, 0x10, 0, 0, 0, 5}), 15},
      {"largest size", Bytes({'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}), 10 + 0x0FFFFFFF},
      {"version 5", Bytes({'I', 'D', '3', 5, 0, 0, 0, 0, 0, 5}), std::nullopt},
      {"version 1", Bytes({'I', 'D', '3', 1, 0, 0, 0, 0, 0, 5}), std::nullopt},
      {"revision 0xFF", Bytes({'I', 'D', '3', 3, 0xFF, 0, 0, 0, 0, 5}), std::nullopt},
      {"size byte with bit 7", Bytes({'I', 'D', '3', 3, 0, 0, 0, 0, 0x80, 5}), std::nullopt},
      {"lower-case magic", Bytes({'i', 'd', '3', 3, 0, 0, 0, 0, 0, 5}), std::nullopt},
      {"frame header", Bytes({0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0, 0, 0}), std::nullopt},
      {"nine bytes", Bytes({'I', 'D', '3', 3, 0, 0, 0, 0, 0}), std::nullopt},
  };
  // A head without a valid tag must give nullopt, not 0.
  for (const Case& c : cases) {
    EXPECT_EQ(Id3v2TagLength(c.head), c.length) << c.what;
  }
}

}  // namespace
}  // namespace sdf
