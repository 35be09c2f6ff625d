// `mpdbaker` when it is killed or the disk fills up: an existing MPD file survives as it was,
// and no partial file appears under its name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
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

// Runs `mpdbaker --jobs 1` in `dir` with its stderr on a pipe that has room for exactly
// `room` more bytes and is never read: once its report has filled that room, the program blocks
// in its next report line, part-way through the run, until it is killed. The pipe is the gate:
// where the run stops depends on the bytes of the report, not on how fast the machine is.
class GatedBaker {
 public:
  GatedBaker(const std::filesystem::path& dir, std::size_t room) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    readEnd_ = fds[0];
    const int capacity = ::fcntl(fds[1], F_GETPIPE_SZ);
    // One write of everything but `room` into the empty pipe: whole pages, then a last page
    // with `room` bytes left, into which the program's short writes are merged.
    if (capacity <= 0 || room == 0 || room >= kPage || capacity % kPage != 0) {
      throw std::runtime_error("unexpected pipe");
    }
    const std::string filler(static_cast<std::size_t>(capacity) - room, 'x');
    if (::write(fds[1], filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) {
      throw std::runtime_error("cannot fill the pipe");
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      const int devNull = ::open("/dev/null", O_RDWR);
      ::dup2(devNull, 0);
      ::dup2(devNull, 1);
      ::dup2(fds[1], 2);
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      ::execl(MPDBAKER_BINARY, MPDBAKER_BINARY, "--jobs", "1", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
  }
  ~GatedBaker() {
    if (pid_ > 0) KillAndWait();
    ::close(readEnd_);
  }
  bool Running() const {
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == 0;
  }
  int KillAndWait() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  }

 private:
  static constexpr std::size_t kPage = 4096;
  int readEnd_ = -1;
  pid_t pid_ = -1;
};

TEST(MpdbakerFaultTest, KilledPartWayLeavesTheOldMpdFilesAsTheyWere) {
  TempDir dir;
  const std::string stream = RepeatedStream(20);
  const std::string older = "an older MPD file";
  for (int i = 0; i < 6; ++i) dir.Write("long" + std::to_string(i) + ".mp3", stream);
  for (int i = 0; i < 6; ++i) dir.Write("long" + std::to_string(i) + ".mpd", older);
  const std::string prefix = std::filesystem::canonical(dir.path()).string() + "/";
  // Room for the count line and the first file's line: the run blocks reporting the second
  // file, which it has converted by then, and never reaches the third.
  const std::size_t room = std::string("Read 6 filenames\n").size() +
                           (prefix + "long0.mp3 OK\n").size();
  GatedBaker baker(dir.path(), room);
  const auto converted = [&](int i) {
    return ReadBytes(dir / ("long" + std::to_string(i) + ".mpd")).size() == 4 + stream.size();
  };
  // Wait for the second MPD file: the run then stands at the gate, however long it took.
  for (int polls = 0; !converted(1); ++polls) {
    ASSERT_TRUE(baker.Running()) << "mpdbaker ended before the gate";
    ASSERT_LT(polls, 60 * 100) << "mpdbaker did not reach the gate within a minute";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(baker.Running());
  EXPECT_EQ(baker.KillAndWait(), 128 + 9);

  const auto files = test_support::Snapshot(dir.path());
  for (int i = 0; i < 6; ++i) {
    const std::string name = "long" + std::to_string(i) + ".mpd";
    if (i < 2) {
      EXPECT_EQ(files.at(name).size(), 4 + stream.size()) << name;
      EXPECT_EQ(files.at(name).substr(4), stream) << name;
    } else {
      EXPECT_EQ(files.at(name), older) << name;
    }
  }
  // The killed run may have left its work directory (the kill can land while the second file
  // is being put in place); nothing else is there.
  for (const auto& [name, content] : files) {
    if (name.front() == '.') continue;
    EXPECT_TRUE(name.ends_with(".mp3") || name.ends_with(".mpd")) << name;
  }
  // The next run finishes the job, removes what the killed one left and leaves no temporary
  // file of its own.
  auto rerun = RunProgram(MPDBAKER_BINARY, {}, dir.path());
  EXPECT_EQ(rerun.status, 0);
  EXPECT_THAT(rerun.err, ::testing::Not(HasSubstr("FAILED")));
  for (const auto& [name, content] : test_support::Snapshot(dir.path())) {
    EXPECT_NE(name.front(), '.') << name;
    if (name.ends_with(".mpd")) {
      EXPECT_EQ(content.size(), 4 + stream.size()) << name;
    }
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
