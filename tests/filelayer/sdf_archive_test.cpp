#include "filelayer/sdf_archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filelayer/dir_listing.h"
#include "filelayer/sdf_tree_walk.h"
#include "layout_b_writer.h"
#include "platform/little_endian.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::DirNode;
using test_support::FileNode;
using test_support::LayoutBImage;
using test_support::Words;
using test_support::WriteLayoutB;

std::uint32_t RotateRight(std::uint32_t k, unsigned n) {
  return n == 0 ? k : (k >> n) | (k << (32 - n));
}

// The key stream of one unit, written out from the format's description rather than taken
// from the scrambler, so the reader's seeds and passes are checked against the format itself.
std::vector<std::byte> UnitKeyStream(std::uint32_t wordKey, std::uint32_t offset,
                                     std::size_t length, bool extended, std::uint8_t byteKey) {
  std::vector<std::byte> stream(length);
  std::uint32_t k = wordKey ^ offset;
  std::size_t i = 0;
  for (std::size_t remaining = length; remaining > 3; remaining -= 4, i += 4) {
    StoreLe32(stream.data() + i, k);
    k = RotateRight(k, k % 32) ^ static_cast<std::uint32_t>(remaining);
  }
  for (unsigned j = 0; i < length; ++i, ++j) stream[i] = static_cast<std::byte>(k >> (8 * j));
  if (extended) {
    for (std::byte& b : stream) b ^= static_cast<std::byte>(byteKey);
  }
  return stream;
}

void XorInto(std::vector<std::byte>& image, std::uint32_t offset,
             const std::vector<std::byte>& plain, const std::vector<std::byte>& stream) {
  for (std::size_t i = 0; i < plain.size(); ++i) image[offset + i] = plain[i] ^ stream[i];
}

std::string ReadData(const SdfArchive& archive, const SdfEntryInfo& info) {
  std::string data(info.size, '\0');
  EXPECT_TRUE(archive.ReadAt(std::as_writable_bytes(std::span(data.data(), data.size())),
                             info.offset, SdfReadMode::kByteWise));
  return data;
}

std::vector<std::string> Names(const DirListing& listing) {
  std::vector<std::string> names;
  for (const DirListingEntry& entry : listing.entries) names.push_back(entry.name);
  return names;
}

TEST(SdfArchiveReadAtTest, ByteWiseDataTakeTheLowByteOfTheirOffset) {
  for (bool extended : {false, true}) {
    SdfArchive archive;
    archive.byteKey = 0xA5;
    archive.wordKey = 0xDEADBEEF;  // never used for data
    archive.extendedLayout = extended;
    std::vector<std::byte> image(0x400);
    image[0x234] = std::byte{0x5C};
    archive.image = image;
    std::byte one[1];
    ASSERT_TRUE(archive.ReadAt(one, 0x234, SdfReadMode::kByteWise));
    EXPECT_EQ(one[0], std::byte{0x5C ^ 0xA5 ^ 0x34});
    // A read across a 256-byte boundary: the offset's low byte wraps from 0xFF to 0x00.
    std::byte four[4];
    ASSERT_TRUE(archive.ReadAt(four, 0x2FE, SdfReadMode::kByteWise));
    EXPECT_EQ(four[0], std::byte{0xA5 ^ 0xFE});
    EXPECT_EQ(four[1], std::byte{0xA5 ^ 0xFF});
    EXPECT_EQ(four[2], std::byte{0xA5 ^ 0x00});
    EXPECT_EQ(four[3], std::byte{0xA5 ^ 0x01});
  }
}

TEST(SdfArchiveReadAtTest, UnitsAreSeededByTheirOffsetAndTakeTheByteKeyWhenExtended) {
  struct Case {
    std::uint32_t offset;
    std::size_t length;
    bool extended;
  };
  for (auto [offset, length, extended] :
       {Case{0x10, 9, false}, Case{0x10, 9, true}, Case{0x33, 1, false}, Case{0x33, 1, true},
        Case{0x40, 12, true}, Case{0x7, 3, false}}) {
    SdfArchive archive;
    archive.wordKey = 0x12345678;
    archive.byteKey = 0x3C;
    archive.extendedLayout = extended;
    std::vector<std::byte> image(0x100);  // all zero: a read shows the key stream itself
    archive.image = image;
    std::vector<std::byte> unit(length);
    ASSERT_TRUE(archive.ReadAt(unit, offset, SdfReadMode::kUnit));
    EXPECT_EQ(unit, UnitKeyStream(0x12345678, offset, length, extended, 0x3C))
        << offset << " " << length << " " << extended;
  }
}

TEST(SdfArchiveReadAtTest, RefusesRangesOutsideTheImage) {
  std::vector<std::byte> image(64);
  SdfArchive archive;
  archive.image = image;
  struct Case {
    std::uint32_t offset;
    std::size_t length;
    bool inside;
  };
  for (auto [offset, length, inside] :
       {Case{0, 64, true}, Case{64, 0, true}, Case{63, 1, true}, Case{63, 2, false},
        Case{65, 0, false}, Case{0, 65, false}, Case{0xFFFFFFFF, 1, false},
        Case{0xFFFFFFF0, 0x20, false}}) {
    for (SdfReadMode mode : {SdfReadMode::kUnit, SdfReadMode::kByteWise}) {
      std::vector<std::byte> destination(length, std::byte{0xEE});
      EXPECT_EQ(archive.ReadAt(destination, offset, mode), inside) << offset << " " << length;
      if (!inside) {
        EXPECT_EQ(destination, std::vector<std::byte>(length, std::byte{0xEE}));
      }
    }
  }
}

// An archive of one file "A" laid out by hand: root count at the header's end, the root table
// right after it, then the record and the data.
TEST(SdfArchiveTest, RootCountAndTableFollowTheHeaderOfEitherLength) {
  for (bool extended : {false, true}) {
    const std::uint32_t wordKey = 0xCAFEF00D;
    const std::uint8_t byteKey = 0x6B;
    const std::uint32_t header = extended ? 16 : 8;
    const std::uint32_t table = header;
    const std::uint32_t record = table + 4;
    const std::uint32_t group = record + 2;
    const std::uint32_t data = group + 9;
    std::vector<std::byte> image(data + 3);
    auto unit = [&](std::uint32_t offset, std::vector<std::byte> plain) {
      XorInto(image, offset, plain,
              UnitKeyStream(wordKey, offset, plain.size(), extended, byteKey));
    };
    unit(header - 4, Words({1}));
    unit(table, Words({record}));
    unit(record, {std::byte{1}});
    unit(record + 1, {std::byte{'A'}});
    std::vector<std::byte> fields = Words({3, data});
    fields.push_back(std::byte{0});
    unit(group, fields);
    for (std::uint32_t i = 0; i < 3; ++i) {
      image[data + i] = std::byte('x' + i) ^ std::byte(byteKey) ^ std::byte((data + i) & 0xFF);
    }

    SdfArchive archive{wordKey, byteKey, extended, true, image};
    EXPECT_EQ(archive.HeaderSize(), header);
    auto found = archive.FindEntry("a");
    ASSERT_TRUE(found) << extended;
    EXPECT_EQ(*found, (SdfEntryInfo{3, 0, data}));
    EXPECT_EQ(ReadData(archive, *found), "xyz");

    // The test writer lays the same tree out the same way.
    LayoutBImage written = WriteLayoutB({FileNode("A", "xyz")}, {wordKey, byteKey, extended});
    ASSERT_EQ(written.bytes.size(), image.size());
    EXPECT_TRUE(
        std::equal(image.begin() + header - 4, image.end(), written.bytes.begin() + header - 4));
  }
}

// The tree most tests look into: three levels, a file and a directory of one name, a name
// that appears twice, an empty directory, data long enough to cross 256-byte boundaries.
std::vector<test_support::LayoutBNode> SampleTree() {
  return {
      FileNode("README.TXT", "read me"),
      DirNode("MUSIC", {FileNode("THEME.MPD", std::string(600, 't') + "end"),
                        FileNode("BATTLE.MPD", "battle"),
                        DirNode("SUB", {FileNode("DEEP.BIN", "deep"), FileNode("DEEP.BIN", "2nd")}),
                        FileNode("BATTLE.MPD", "again")}),
      FileNode("FILE.TXT", "text"),
      DirNode("EMPTY", {}),
      FileNode("DUP", "file first"),
      DirNode("DUP", {FileNode("INNER", "inner")}),
  };
}

const SdfMountSettings kSettings[] = {
    {0x12345678, 0x5A, false},
    {0x12345678, 0x5A, true},
    {0x00000000, 0x00, true},
    {0xFFFFFFFF, 0xFF, false},
};

TEST(SdfArchiveTest, FindEntryMatchesUpperCasedComponentsOnEitherSeparator) {
  struct Case {
    const char* path;
    const char* entry;  // placement key of the expected file; nullptr for none
    const char* data;
  };
  const Case cases[] = {
      {"music\\theme.mpd", "MUSIC/THEME.MPD", nullptr},
      {"MUSIC/THEME.MPD", "MUSIC/THEME.MPD", nullptr},
      {"Music/Sub\\deep.bin", "MUSIC/SUB/DEEP.BIN", "deep"},  // the first of two equal names
      {"README.TXT", "README.TXT", "read me"},
      {"FILE.TXT\\MORE", "FILE.TXT", "text"},  // a file ends the search
      {"FILE.TXT/MORE/AND/MORE", "FILE.TXT", "text"},
      {"DUP", "DUP", "file first"},         // the first equal name decides
      {"DUP\\INNER", "DUP", "file first"},  // ... and the directory behind it is not reached
      {"MUSIC", nullptr, nullptr},          // a directory
      {"MUSIC\\", nullptr, nullptr},        // a trailing separator
      {"MUSIC\\SUB", nullptr, nullptr},
      {"EMPTY", nullptr, nullptr},
      {"EMPTY\\X", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"\\README.TXT", nullptr, nullptr},  // a leading separator
      {"MUSIC\\\\THEME.MPD", nullptr, nullptr},
      {"MUSIC\\NOPE.MPD", nullptr, nullptr},
      {"NOPE", nullptr, nullptr},
      {"README.TX", nullptr, nullptr},
      {"README.TXT ", nullptr, nullptr},
  };
  for (const SdfMountSettings& settings : kSettings) {
    LayoutBImage image = WriteLayoutB(SampleTree(), settings);
    SdfArchive archive = image.Archive();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.path) + (settings.extendedLayout ? " extended" : " short"));
      auto found = archive.FindEntry(c.path);
      if (c.entry == nullptr) {
        EXPECT_FALSE(found);
        continue;
      }
      ASSERT_TRUE(found);
      const test_support::LayoutBPlacement& expected = image.placements.at(c.entry);
      EXPECT_EQ(*found, (SdfEntryInfo{expected.dataSize, 0, expected.dataOffset}));
      if (c.data != nullptr) {
        EXPECT_EQ(ReadData(archive, *found), c.data);
      }
    }
    EXPECT_EQ(ReadData(archive, *archive.FindEntry("music/theme.mpd")),
              std::string(600, 't') + "end");
  }
}

TEST(SdfArchiveTest, MergeDirectoryAppendsInTableOrderWhatTheListingLacks) {
  struct Case {
    const char* path;
    std::vector<std::string> before;
    bool merged;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      // THEME.MPD came from the disk; the second BATTLE.MPD repeats a name of this table.
      {"MUSIC", {"X.MP3", "THEME.MPD"}, true, {"X.MP3", "THEME.MPD", "BATTLE.MPD", "SUB"}},
      {"music/", {}, false, {}},
      {"music", {}, true, {"THEME.MPD", "BATTLE.MPD", "SUB"}},
      {"Music\\Sub", {"A"}, true, {"A", "DEEP.BIN"}},
      {"EMPTY", {"A"}, true, {"A"}},
      {"DUP", {}, true, {"INNER"}},   // the file of that name is passed over, the directory taken
      {"NOPE", {"A"}, false, {"A"}},  // the root does not hold the first component
      {"MUSIC\\NOPE", {"A"}, false, {"A"}},
      {"README.TXT", {"A"}, false, {"A"}},  // a file is not a directory
      {"", {"A"}, false, {"A"}},            // the root's own entries are never listed
      {"\\", {}, false, {}},
  };
  for (const SdfMountSettings& settings : kSettings) {
    LayoutBImage image = WriteLayoutB(SampleTree(), settings);
    SdfArchive archive = image.Archive();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.path) + (settings.extendedLayout ? " extended" : " short"));
      DirListing listing;
      for (const std::string& name : c.before) listing.entries.push_back({name, name});
      EXPECT_EQ(archive.MergeDirectory(c.path, listing), c.merged);
      EXPECT_EQ(Names(listing), c.after);
    }
  }
}

TEST(SdfArchiveTest, MergedEntriesCarryTheirSizeAndKind) {
  LayoutBImage image = WriteLayoutB(SampleTree(), kSettings[1]);
  DirListing listing;
  ASSERT_TRUE(image.Archive().MergeDirectory("MUSIC", listing));
  ASSERT_EQ(listing.entries.size(), 3u);
  const DirListingEntry& theme = listing.entries[0];
  EXPECT_EQ(theme.nameAsFound, "THEME.MPD");
  EXPECT_EQ(theme.size, 603u);
  EXPECT_FALSE(theme.isDirectory);
  EXPECT_TRUE(theme.inArchive);
  const DirListingEntry& sub = listing.entries[2];
  EXPECT_EQ(sub.name, "SUB");
  EXPECT_EQ(sub.size, 2u);  // a directory's entry count
  EXPECT_TRUE(sub.isDirectory);
}

// Every prefix of a valid archive: lookups either give what the whole archive gives or
// nothing, merges either succeed as on the whole archive or add nothing. Each prefix is a
// fresh allocation of its exact size, so the sanitizer sees any read beyond it.
TEST(SdfArchiveTest, TruncatedImagesGiveNotFoundNeverAReadBeyondTheirEnd) {
  const char* const paths[] = {
      "README.TXT", "MUSIC\\THEME.MPD", "MUSIC/SUB/DEEP.BIN", "FILE.TXT\\MORE", "DUP", "MUSIC",
      "NOPE"};
  const char* const directories[] = {"MUSIC", "MUSIC/SUB", "EMPTY", "DUP"};
  for (bool extended : {false, true}) {
    LayoutBImage whole = WriteLayoutB(SampleTree(), {0x0F1E2D3C, 0x77, extended});
    const SdfArchive full = whole.Archive();
    for (std::size_t length = 0; length < whole.bytes.size(); ++length) {
      SCOPED_TRACE(length);
      const std::vector<std::byte> prefix(whole.bytes.begin(), whole.bytes.begin() + length);
      SdfArchive archive = full;
      archive.image = prefix;
      for (const char* path : paths) {
        auto found = archive.FindEntry(path);
        if (!found) continue;
        EXPECT_EQ(found, full.FindEntry(path)) << path;
        EXPECT_LE(std::uint64_t{found->offset} + found->size, length) << path;
      }
      for (const char* path : directories) {
        DirListing listing, fullListing;
        if (archive.MergeDirectory(path, listing)) {
          full.MergeDirectory(path, fullListing);
          EXPECT_EQ(Names(listing), Names(fullListing)) << path;
        } else {
          EXPECT_TRUE(listing.entries.empty()) << path;
        }
      }
      // The image ends with file data, so no prefix holds the whole tree.
      EXPECT_FALSE(WalkTree(archive).complete());
    }
  }
}

// One field of a valid archive made to point where it must not, re-scrambled as the layout
// would store it, so the reader decodes exactly the damaged value.
TEST(SdfArchiveTest, DamagedFieldsGiveNotFound) {
  struct Case {
    const char* name;
    void (*damage)(LayoutBImage&);
    const char* path;       // must not be found
    const char* directory;  // must not merge
  };
  const Case cases[] = {
      {"root count beyond the image",
       [](LayoutBImage& i) { i.PatchUnit(i.rootCountOffset, Words({0xFFFFFFFF})); }, "README.TXT",
       "MUSIC"},
      {"root table running past the end",
       [](LayoutBImage& i) {
         i.PatchUnit(i.rootCountOffset, Words({static_cast<std::uint32_t>(i.bytes.size())}));
       },
       "README.TXT", "MUSIC"},
      {"table word beyond the image",
       [](LayoutBImage& i) {
         i.PatchUnit(i.placements.at("MUSIC").tableOffset,
                     Words({0xFFFFFFFF, 0xFFFFFFF0, static_cast<std::uint32_t>(i.bytes.size()),
                            static_cast<std::uint32_t>(i.bytes.size() - 1)}));
       },
       "MUSIC\\THEME.MPD", "MUSIC"},
      {"name length past the end",
       [](LayoutBImage& i) {
         const auto last = static_cast<std::uint32_t>(i.bytes.size() - 2);
         i.PatchUnit(last, test_support::Bytes({200}));
         i.PatchUnit(i.placements.at("MUSIC").tableOffset, Words({last, last, last, last}));
       },
       "MUSIC\\THEME.MPD", "MUSIC"},
      {"entry group past the end",
       [](LayoutBImage& i) {
         // A record whose name "SUB!" fits in the image's last bytes and whose group does not.
         const auto last = static_cast<std::uint32_t>(i.bytes.size() - 6);
         i.PatchUnit(last, test_support::Bytes({4}));
         i.PatchUnit(last + 1, test_support::Bytes("SUB!"));
         i.PatchUnit(i.placements.at("MUSIC").tableOffset, Words({last, last, last, last}));
       },
       "MUSIC\\SUB!", "MUSIC"},
      {"file data beyond the image",
       [](LayoutBImage& i) {
         i.PatchGroup("README.TXT", 7, static_cast<std::uint32_t>(i.bytes.size() - 3), 0);
       },
       "README.TXT", nullptr},
      {"file data wrapping around 4 GiB",
       [](LayoutBImage& i) { i.PatchGroup("README.TXT", 0x20, 0xFFFFFFF0, 0); }, "README.TXT",
       nullptr},
      {"directory count beyond the image",
       [](LayoutBImage& i) {
         i.PatchGroup("MUSIC", 0x40000000, i.placements.at("MUSIC").tableOffset, 1);
       },
       "MUSIC\\THEME.MPD", "MUSIC"},
      {"directory table beyond the image",
       [](LayoutBImage& i) { i.PatchGroup("MUSIC", 4, 0xFFFFFFFE, 1); }, "MUSIC\\THEME.MPD",
       "MUSIC"},
      {"directory looping back to the root",
       [](LayoutBImage& i) { i.PatchGroup("MUSIC", 6, i.rootTableOffset, 1); },
       "MUSIC\\MUSIC\\README.TXT", "MUSIC\\MUSIC"},
      {"directory looping to itself",
       [](LayoutBImage& i) {
         i.PatchGroup("MUSIC/SUB", 4, i.placements.at("MUSIC").tableOffset, 1);
       },
       "MUSIC\\SUB\\THEME.MPD", "MUSIC\\SUB"},
  };
  for (bool extended : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (extended ? " extended" : " short"));
      LayoutBImage image = WriteLayoutB(SampleTree(), {0x2468ACE0, 0x99, extended});
      c.damage(image);
      // A fresh allocation of the exact size, for the sanitizer.
      const std::vector<std::byte> bytes = image.bytes;
      SdfArchive archive = image.Archive();
      archive.image = bytes;
      EXPECT_FALSE(archive.FindEntry(c.path));
      if (c.directory != nullptr) {
        DirListing listing;
        EXPECT_FALSE(archive.MergeDirectory(c.directory, listing));
        EXPECT_TRUE(listing.entries.empty());
      }
      EXPECT_FALSE(WalkTree(archive).complete());
    }
  }
}

}  // namespace
}  // namespace sdf
