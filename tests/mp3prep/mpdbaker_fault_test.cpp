// `mpdbaker` when it is killed or the disk fills up: an existing MPD file survives as it was,
// and no partial file appears under its name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "fixtures.h"
#include "support/archive_contents.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using ::testing::HasSubstr;
using test_support::Mp3Fixture;
using test_support::ReadBytes;
using test_support::RunProgram;
using test_support::TempDir;

// An MP3 stream `copies` times as long as the fixture: repeated streams decode as one.
std::string RepeatedStream(int copies) {
  const auto bytes = ReadBytes(Mp3Fixture("mpeg1_l3_44k_stereo.mp3"));
  const std::string once(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string stream;
  for (int i = 0; i < copies; ++i) stream += once;
  return stream;
}

TEST(MpdbakerFaultTest, KilledPartWayLeavesTheOldMpdFilesAsTheyWere) {
  TempDir dir;
  for (int i = 0; i < 6; ++i) dir.Write("long" + std::to_string(i) + ".mp3", RepeatedStream(400));
  for (int i = 0; i < 6; ++i) dir.Write("long" + std::to_string(i) + ".mpd", "an older MPD file");
  test_support::BackgroundProgram baker(MPDBAKER_BINARY, {"--jobs", "2"}, dir.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (baker.HasEnded()) GTEST_SKIP() << "mpdbaker finished before it could be killed";
  baker.Kill();
  EXPECT_EQ(baker.Wait().status, 128 + 9);

  for (const auto& [name, content] : test_support::Snapshot(dir.path())) {
    if (name.ends_with(".mp3")) continue;
    if (name.front() == '.') continue;  // a temporary file, never under an MPD file's name
    // Each MPD file is either the old one or a complete new one.
    if (content != "an older MPD file") {
      EXPECT_EQ(content.size(), 4 + RepeatedStream(400).size()) << name;
    }
  }
  // The next run finishes the job and leaves no temporary file.
  auto rerun = RunProgram(MPDBAKER_BINARY, {}, dir.path());
  EXPECT_EQ(rerun.status, 0);
  EXPECT_THAT(rerun.err, ::testing::Not(HasSubstr("FAILED")));
  for (const auto& [name, content] : test_support::Snapshot(dir.path())) {
    EXPECT_NE(name.front(), '.') << name;
  }
}

// A tmpfs too small for the new MPD file beside the old one.
TEST(MpdbakerFaultTest, FullDiskIsAFailureAndKeepsTheOldMpdFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir dir;
  const std::filesystem::path disk = dir / "disk";
  std::filesystem::create_directory(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  struct Unmount {
    const std::filesystem::path& path;
    ~Unmount() { ::umount(path.c_str()); }
  } unmount{disk};

  const std::string stream = RepeatedStream(27);  // about 460 KB
  const std::string older = "older" + stream;     // an MPD file of about the same size
  dir.Write("disk/song.mp3", stream);
  dir.Write("disk/song.mpd", older);
  auto run = RunProgram(MPDBAKER_BINARY, {}, disk);
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.err, HasSubstr("song.mp3 FAILED"));
  auto files = test_support::Snapshot(disk);
  EXPECT_EQ(files.size(), 2u) << "no temporary file is left";
  EXPECT_EQ(files["song.mpd"], older);
}

}  // namespace
}  // namespace sdf
