/*
 * Mounts archive files from disk, looks entries up in them and takes them out of the registry
 * again. The tests build an image with WriteLayoutB, save it in a temporary directory and mount it
 * with the settings it was scrambled with. The last one unmounts an archive while a VfsFile is
 * reading from it, and expects the file to go on working until it is closed.
 */
#include "filelayer/archive_registry.h"

#include <gtest/gtest.h>

#include <fstream>

#include "filelayer/vfs_file.h"
#include "layout_b_writer.h"
#include "scoped_current_dir.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::FileNode;
using test_support::TempDir;
using test_support::WriteLayoutB;

// The stream is a temporary, so the file is flushed and closed at the end of that statement,
// before a caller mounts the returned path.
std::filesystem::path WriteArchive(const TempDir& dir, const char* name,
                                   const std::vector<test_support::LayoutBNode>& root,
                                   const SdfMountSettings& settings) {
  auto image = WriteLayoutB(root, settings);
  std::filesystem::path path = dir / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.bytes.data()),
             static_cast<std::streamsize>(image.bytes.size()));
  return path;
}

TEST(ArchiveRegistryTest, MountMapsTheFileAndAppendsItOpenWithItsSettings) {
  TempDir dir;
  // The two settings differ in each field, so a registry that mixed them up would fail the checks
  // on the second archive.
  const SdfMountSettings first{0x11111111, 0x22, false}, second{0x33333333, 0x44, true};
  auto a = WriteArchive(dir, "A.SDF", {FileNode("X.TXT", "from a")}, first);
  auto b = WriteArchive(dir, "B.SDF", {FileNode("X.TXT", "from b")}, second);

  ArchiveRegistry registry;
  EXPECT_TRUE(registry.empty());
  std::error_code error;
  auto mountedA = registry.Mount(a, first, error);
  auto mountedB = registry.Mount(b, second, error);
  ASSERT_TRUE(mountedA && mountedB) << error.message();
  ASSERT_EQ(registry.archives().size(), 2u);
  EXPECT_EQ(registry.archives()[0], mountedA);
  EXPECT_EQ(registry.archives()[1], mountedB);
  EXPECT_TRUE(mountedB->isOpen);
  EXPECT_EQ(mountedB->wordKey, 0x33333333u);
  EXPECT_EQ(mountedB->byteKey, 0x44);
  EXPECT_TRUE(mountedB->extendedLayout);
  EXPECT_EQ(mountedB->image.size(), std::filesystem::file_size(b));
  // The lower-case name finds the stored X.TXT; 6 is the length of "from b".
  auto found = mountedB->FindEntry("x.txt");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size, 6u);
}

TEST(ArchiveRegistryTest, MountOfAMissingFileFailsAndRegistersNothing) {
  TempDir dir;
  ArchiveRegistry registry;
  std::error_code error;
  EXPECT_FALSE(registry.Mount(dir / "NONE.SDF", {}, error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  EXPECT_TRUE(registry.empty());
}

TEST(ArchiveRegistryTest, UnmountUnlinksOnceAndNeverPullsTheImageFromAnOpenFile) {
  TempDir dir;
  const SdfMountSettings settings{0xABCDEF01, 0x5E, true};
  auto path = WriteArchive(dir, "A.SDF", {FileNode("SONG.MP3", "mp3 bytes")}, settings);
  ArchiveRegistry registry;
  std::error_code error;
  // Just a raw pointer is kept, so the test holds no share of the archive itself. After the first
  // Unmount it is the open file that has to keep the archive alive, also for the second Unmount,
  // which is passed the same object.
  const SdfArchive* archive = registry.Mount(path, settings, error).get();
  ASSERT_NE(archive, nullptr);

  test_support::ScopedCurrentDir inDir(dir.path());  // SONG.MP3 is not on disk there
  VfsFile file(registry);
  ASSERT_TRUE(file.Open("SONG.MP3", VfsRead));
  EXPECT_TRUE(registry.Unmount(*archive));
  EXPECT_FALSE(registry.Unmount(*archive));
  EXPECT_TRUE(registry.empty());

  std::string data(9, '\0');
  EXPECT_EQ(file.Read(std::as_writable_bytes(std::span(data.data(), data.size()))), 9u);
  EXPECT_EQ(data, "mp3 bytes");
  EXPECT_TRUE(file.Close());
  // Unmounted, the archive is no longer asked.
  EXPECT_FALSE(file.Open("SONG.MP3", VfsRead));
}

}  // namespace
}  // namespace sdf
