// The text the programs show: UTF-16 for a Windows console, the bytes unchanged for a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/printable_name.h"

namespace sdf {
namespace {

TEST(ConsoleTextTest, Utf16FromUtf8) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"plain\r\n", u"plain\r\n"},
      {"f\xc3\xbcr", u"f\u00fcr"},                            // two bytes
      {"\xe2\x82\xac 5", u"\u20ac 5"},                        // three
      {"\xf0\x9f\x8e\xb5.mp3", u"\U0001F3B5.mp3"},            // four: a surrogate pair
      {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", u"\uFFFF\U0010FFFF"},  // the largest of each
      {"x\xfcy", u"x\uFFFDy"},                                // a lone Latin-1 byte
      {"cut \xe2\x82", u"cut \uFFFD\uFFFD"},                  // a sequence cut short
      {"\xe2\x82"
       "A",
       u"\uFFFD\uFFFDA"},                                 // ... and followed on
      {"\xc0\xaf", u"\uFFFD\uFFFD"},                      // overlong "/"
      {"\xe0\x80\xaf", u"\uFFFD\uFFFD\uFFFD"},            // overlong, three bytes
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},            // a surrogate's code
      {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\x80\xbf", u"\uFFFD\uFFFD"},                      // continuation bytes alone
      {std::string("nul\0x", 5), std::u16string(u"nul\0x", 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(PrintableName(c.utf8));
    EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16);
  }
}

// A name reaches the console through PrintableName: its broken bytes are shown as \xHH, which
// the console gets as those ASCII characters, not as replacement characters.
TEST(ConsoleTextTest, ABrokenNameReachesTheConsoleEscaped) {
  EXPECT_EQ(Utf16FromUtf8(PrintableName("Lied f\xfcr \xc3\xa4.mp3")), u"Lied f\\xfcr \u00e4.mp3");
}

// What goes to a file (a redirected stdout) is the bytes given, also on Windows.
TEST(ConsoleTextTest, AFileGetsTheBytesUnchanged) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const std::string name = "D\xc3\xa4mon \xf0\x9f\x8e\xb5\n";
  EXPECT_TRUE(WriteText(file, name));
  EXPECT_TRUE(PrintText(file, "%s: %zu of %d\n", "A\xfc", std::size_t(3), 7));
  std::rewind(file);
  std::string read(256, '\0');
  read.resize(std::fread(read.data(), 1, read.size(), file));
  std::fclose(file);
  EXPECT_EQ(read, name + "A\xfc: 3 of 7\n");
}

}  // namespace
}  // namespace sdf
