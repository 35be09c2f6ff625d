/*
 * Checks how ListDirectory joins the entries of a disk directory with those of the mounted
 * archives. Disk files come from a TempDir, archive images from WriteLayoutB, and the listing is
 * reduced to Seen values or bare names for comparison. ListDirectory is called with a registry and
 * also without one, when it works from currentContext; the tests that set this global put the old
 * value back at the end.
 */
#include "filelayer/dir_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filelayer/archive_registry.h"
#include "filelayer/process_context.h"
#include "layout_b_writer.h"
#include "scoped_current_dir.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::DirNode;
using test_support::FileNode;
using test_support::TempDir;
using test_support::WriteLayoutB;

// Equality covers all the fields, so whole listings can be compared at once. The order looks at
// `nameAsFound` alone, which is enough for sorting one disk directory, where no name occurs twice.
struct Seen {
  std::string name;
  std::string nameAsFound;
  std::uint64_t size;
  bool isDirectory;
  bool inArchive;

  friend bool operator==(const Seen&, const Seen&) = default;
  friend bool operator<(const Seen& a, const Seen& b) { return a.nameAsFound < b.nameAsFound; }
};

std::vector<Seen> Entries(const DirListing& listing) {
  std::vector<Seen> seen;
  for (const DirListingEntry& e : listing.entries) {
    seen.push_back({e.name, e.nameAsFound, e.size, e.isDirectory, e.inArchive});
  }
  return seen;
}

// Keeps the order of the listing, so a comparison with this checks the order as well as the names.
std::vector<std::string> Names(const DirListing& listing) {
  std::vector<std::string> names;
  for (const DirListingEntry& e : listing.entries) names.push_back(e.name);
  return names;
}

// The image can only be read back with the settings it was scrambled with, so each MountImage call
// below repeats the ones given here.
std::vector<std::byte> Image(const std::vector<test_support::LayoutBNode>& root,
                             const SdfMountSettings& settings) {
  return WriteLayoutB(root, settings).bytes;
}

TEST(DirListingTest, DiskEntriesAreUpperCasedAndKeepTheirNameAsFound) {
  TempDir dir;
  dir.Write("song.mp3", "12345");
  dir.Write("Mixed.Case.Mp3", "");
  dir.Write("sub dir/inner.txt", "not listed: the listing does not descend");
  dir.Write("ünï.mp3", "ab");  // only ASCII letters change case
  ArchiveRegistry none;
  DirListing listing = ListDirectory(dir.path().string(), none);
  EXPECT_FALSE(listing.diskError);
  std::vector<Seen> seen = Entries(listing);
  // A disk returns its entries in no fixed order, so they are sorted first. The comparison is by
  // byte: "Mixed" comes before "song" because capitals sort lower, and the UTF-8 bytes of "ü" come
  // last.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<Seen>{
                      {"MIXED.CASE.MP3", "Mixed.Case.Mp3", 0, false, false},
                      {"SONG.MP3", "song.mp3", 5, false, false},
                      {"SUB DIR", "sub dir", 0, true, false},
                      {"üNï.MP3", "ünï.mp3", 2, false, false},
                  }));
}

TEST(DirListingTest, WithNoArchiveMountedOnlyTheDiskIsListed) {
  TempDir dir;
  dir.Write("A.MP3", "a");
  ArchiveRegistry empty;
  ProcessContext context;
  ProcessContext* const saved = currentContext;
  // Two ways to have no archive: no context at all, and a context whose registry is empty. The
  // cast gives both elements of the list one type.
  for (ProcessContext* current : {static_cast<ProcessContext*>(nullptr), &context}) {
    currentContext = current;
    EXPECT_EQ(Names(ListDirectory(dir.path().string())), std::vector<std::string>{"A.MP3"});
  }
  currentContext = saved;
  EXPECT_EQ(Names(ListDirectory(dir.path().string(), empty)), std::vector<std::string>{"A.MP3"});
}

TEST(DirListingTest, ArchivesAddTheirEntriesInRegistryOrderWithoutRepeatingANameOrTheRoot) {
  TempDir dir;
  dir.Write("MUSIC/theme.mpd", "disk");
  ArchiveRegistry registry;
  // ROOT.TXT lies in the archive's root, next to MUSIC, and must not turn up in any listing below.
  registry.MountImage(Image({FileNode("ROOT.TXT", "r"),
                             DirNode("MUSIC", {FileNode("THEME.MPD", "t"), FileNode("A.MPD", "a"),
                                               FileNode("B.MPD", "b")})},
                            {1, 2, false}),
                      {1, 2, false});
  registry.MountImage(
      Image({DirNode("MUSIC", {FileNode("B.MPD", "b"), DirNode("C", {})})}, {3, 4, true}),
      {3, 4, true});
  // A closed archive is still listed; only the file object's open passes it over.
  auto closed = registry.MountImage(
      Image({DirNode("MUSIC", {FileNode("D.MPD", "dd")})}, {5, 6, false}), {5, 6, false});
  closed->isOpen = false;
  registry.MountImage(Image({DirNode("OTHER", {FileNode("E.MPD", "e")})}, {7, 8, false}),
                      {7, 8, false});

  test_support::ScopedCurrentDir inDir(dir.path());
  // The disk comes first and wins: THEME.MPD has size 4, from "disk", not the 1 byte of the
  // archive's entry. B.MPD is in two archives but appears once, at the place of the first, so the
  // second archive adds only C. The empty directory C is listed with size 0.
  EXPECT_EQ(Entries(ListDirectory("MUSIC", registry)),
            (std::vector<Seen>{
                {"THEME.MPD", "theme.mpd", 4, false, false},
                {"A.MPD", "A.MPD", 1, false, true},
                {"B.MPD", "B.MPD", 1, false, true},
                {"C", "C", 0, true, true},
                {"D.MPD", "D.MPD", 2, false, true},
            }));
  // Through the program's context, the same.
  ProcessContext context{std::move(registry)};
  // The registry was moved into the context above, so from here on the listings are asked for
  // without a registry argument.
  ProcessContext* const saved = currentContext;
  currentContext = &context;
  // The lower-case path finds the archives' MUSIC too, since A.MPD and the names after it exist
  // nowhere else.
  EXPECT_EQ(Names(ListDirectory("music")),
            (std::vector<std::string>{"THEME.MPD", "A.MPD", "B.MPD", "C", "D.MPD"}));
  // A directory missing on disk still gets the archives' entries, and says why the disk gave
  // none.
  DirListing other = ListDirectory("OTHER");
  EXPECT_EQ(other.diskError, std::errc::no_such_file_or_directory);
  EXPECT_EQ(Names(other), std::vector<std::string>{"E.MPD"});
  // The current directory itself: disk entries only, as the root of an archive is never listed.
  EXPECT_EQ(Names(ListDirectory(".")), std::vector<std::string>{"MUSIC"});
  currentContext = saved;
}

}  // namespace
}  // namespace sdf
