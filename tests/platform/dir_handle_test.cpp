/*
 * Checks that DirHandle works on the directory it opened, whatever its path leads to later, and
 * takes names inside it without following links. Real directories and links are built in a
 * TempDir, changed through the file system behind the handle's back, then compared with what the
 * handle did or refused. A last test cuts a file under a live mapping and expects CopyMappedBytes
 * to report that through its result.
 */
#include "platform/dir_handle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/mapped_file.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using test_support::FileNames;
using test_support::TempDir;

// A failed open comes back as the error text in angle brackets, so a comparison with the expected
// content fails and shows the reason.
std::string Content(const fs::path& path) {
  std::error_code error;
  auto file = File::OpenForReading(path, error);
  if (!file) return "<" + error.message() + ">";
  auto bytes = file->ReadToEnd(1 << 20, error);
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// Returns void because the ASSERT macros need it; a failed one leaves this helper only, and the
// calling test goes on.
void WriteThrough(const DirHandle& dir, const std::string& name, std::string_view text) {
  std::error_code error;
  auto file = dir.CreateFile(name, error);
  ASSERT_TRUE(file) << error.message();
  ASSERT_TRUE(file->Write(std::as_bytes(std::span(text.data(), text.size())), error));
  ASSERT_TRUE(file->Close(error));
}

TEST(DirHandleTest, ADirectorySwappedForALinkKeepsReceivingTheFiles) {
  TempDir dir;
  fs::create_directories(dir / "elsewhere");
  std::error_code error;
  auto target = DirHandle::Open(dir / "out", error);
  // Open does not create the directory: "out" is made only on the next line.
  EXPECT_FALSE(target);
  fs::create_directory(dir / "out");
  target = DirHandle::Open(dir / "out", error);
  ASSERT_TRUE(target) << error.message();
  bool created = false;
  auto sub = target->MakeOrOpenChild("SUB", created, error);
  ASSERT_TRUE(sub) << error.message();
  EXPECT_TRUE(created);
  WriteThrough(*sub, "A.TXT", "first");

  // Someone moves the directory away and puts a link to another place where it was.
  fs::rename(dir / "out/SUB", dir / "moved");
  // A relative link target is resolved from the link's own directory, out/, so this one leads to
  // dir/elsewhere.
  fs::create_directory_symlink("../elsewhere", dir / "out/SUB");
  std::string temporary;
  // The handle picks the name and hands it back in `temporary`; Rename needs it, and both names
  // are taken within the same directory.
  auto file = sub->CreateTemporaryFile(temporary, error);
  ASSERT_TRUE(file) << error.message();
  EXPECT_TRUE(temporary.starts_with(".")) << temporary;
  const std::string_view text = "second";
  ASSERT_TRUE(file->Write(std::as_bytes(std::span(text.data(), text.size())), error));
  ASSERT_TRUE(file->Close(error));
  EXPECT_TRUE(sub->Rename(temporary, "C.TXT", error)) << error.message();

  // Had either step gone by path, C.TXT or the temporary file would have landed here.
  EXPECT_THAT(FileNames(dir / "elsewhere"), ElementsAre());
  EXPECT_THAT(FileNames(dir / "moved"), ElementsAre("A.TXT", "C.TXT"));
  EXPECT_EQ(Content(dir / "moved/C.TXT"), "second");
  // And the link itself is refused as a directory to enter.
  EXPECT_FALSE(target->MakeOrOpenChild("SUB", created, error));
  EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(target->KindOf("SUB", error), DirHandle::Kind::kSymbolicLink);
}

TEST(DirHandleTest, NamesAreTakenAsTheyAreNeverThroughLinks) {
  TempDir dir;
  dir.Write("d/file.txt", "plain");
  fs::create_symlink("file.txt", dir / "d/link.txt");
  fs::create_symlink("missing.txt", dir / "d/dangling.txt");
  std::error_code error;
  auto d = DirHandle::Open(dir / "d", error);
  ASSERT_TRUE(d);
  struct Case {
    const char* name;
    DirHandle::Kind kind;
  };
  // One link has a target and the other has none, yet both are reported as links, because the name
  // itself is examined.
  for (auto [name, kind] : {Case{"file.txt", DirHandle::Kind::kRegularFile},
                            Case{"link.txt", DirHandle::Kind::kSymbolicLink},
                            Case{"dangling.txt", DirHandle::Kind::kSymbolicLink},
                            Case{"none", DirHandle::Kind::kMissing}}) {
    EXPECT_EQ(d->KindOf(name, error), kind) << name;
  }
  // A new file is never made through a link, not even a dangling one.
  EXPECT_FALSE(d->CreateFile("dangling.txt", error));
  // Creating through the dangling link would have made its target, missing.txt.
  EXPECT_FALSE(fs::exists(dir / "d/missing.txt"));
  bool created = false;
  EXPECT_FALSE(d->MakeOrOpenChild("file.txt", created, error));
  EXPECT_EQ(error, std::errc::not_a_directory);
  EXPECT_FALSE(d->MakeOrOpenChild("a/b", created, error));
  EXPECT_TRUE(d->RemoveFile("link.txt", error));
  EXPECT_TRUE(d->SyncFileSystem(error)) << error.message();
  // Removing link.txt took away the link alone; its target file.txt is still there.
  EXPECT_THAT(FileNames(dir / "d"), ElementsAre("dangling.txt", "file.txt"));
}

TEST(MappedFileTest, AFileCutShortUnderTheMappingIsAFailedCopyNotASignal) {
  TempDir dir;
  const std::string content(256 * 1024, 'm');
  dir.Write("big.bin", content);
  std::error_code error;
  auto mapping = MappedFile::Open(dir / "big.bin", error);
  ASSERT_TRUE(mapping) << error.message();
  std::vector<std::byte> out(4096);
  // Offset 262144 - 4096 = 258048, many pages past the later cut at 1000 bytes. The cut page's
  // remainder stays readable in a mapping, so a tail close to the cut would not fault.
  const std::byte* tail = mapping->bytes().data() + content.size() - out.size();
  EXPECT_TRUE(CopyMappedBytes(out, tail));
  // Cut through another descriptor, as another process would.
  ASSERT_EQ(::truncate((dir / "big.bin").c_str(), 1000), 0);
  // Touching a mapped page wholly past the end of the file raises SIGBUS, which would end the test
  // program if the copy did not turn it into false.
  EXPECT_FALSE(CopyMappedBytes(out, tail));
  // Bytes 0 to 99 lie before the cut, so the same mapping still serves them after a failed copy.
  EXPECT_TRUE(CopyMappedBytes(std::span(out).first(100), mapping->bytes().data()));
  EXPECT_FALSE(CopyMappedBytes(out, tail));  // and again: the guard holds every time
}

}  // namespace
}  // namespace sdf
