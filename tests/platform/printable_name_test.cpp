#include "platform/printable_name.h"

#include <gtest/gtest.h>

#include <string>

namespace sdf {
namespace {

struct Case {
  std::string name;
  std::string shown;
};

TEST(PrintableNameTest, ShowsControlBytesAndBrokenUtf8Escaped) {
  const Case cases[] = {
      {"plain.txt", "plain.txt"},
#ifdef _WIN32
      {"a\\b", "a\\b"},  // the separator of every path shown, and in no name
#else
      {"a\\b", "a\\\\b"},
#endif
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"fake.mp3 OK\nreal.mp3", "fake.mp3 OK\\x0areal.mp3"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"del\x7f", "del\\x7f"},
      {"Lied f\xc3\xbcr dich.MP3", "Lied f\xc3\xbcr dich.MP3"},  // valid UTF-8 stays
      {"\xe2\x82\xac \xf0\x9f\x8e\xb5", "\xe2\x82\xac \xf0\x9f\x8e\xb5"},
      {"latin1 f\xfcr", "latin1 f\\xfcr"},           // a lone Latin-1 byte
      {"cut \xe2\x82", "cut \\xe2\\x82"},            // a sequence cut short
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},  // '/' spelt in two bytes
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"\xc2\x9b" "31m", "\\xc2\\x9b" "31m"},  // a C1 control, CSI
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrintableName(c.name), c.shown) << c.shown;
  }
}

}  // namespace
}  // namespace sdf
