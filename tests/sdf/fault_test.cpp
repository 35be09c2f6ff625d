// `sdf pack` when things go wrong: a run killed part-way, inputs at the format's limits, a disk
// that fills up during the write. The real binary in temporary directories; whatever happens,
// an older archive stays as it was and nothing half-written is left under an archive's name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "builder/archive_file_image.h"
#include "platform/ascii.h"
#include "platform/file_lock.h"
#include "platform/native_path.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/work_file_gate.h"

namespace sdf {
namespace {

namespace fs = std::filesystem;
using test_support::BackgroundProgram;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using test_support::FileNames;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using test_support::ProgramResult;
using test_support::ReadBytes;
using ::testing::StartsWith;
using test_support::TempDir;
using test_support::TemporariesIn;
using test_support::WorkFileGate;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
#ifdef _WIN32
constexpr int kKilledStatus = 128 + 9;  // the exit code BackgroundProgram::Kill() gives
#else
constexpr int kKilledStatus = 128 + SIGKILL;
#endif

// For the runs that a test stops part-way: see BackgroundProgram::Limits::niceness.
const BackgroundProgram::Limits kLowPriority = {.niceness = 19};

ProgramResult Sdf(const fs::path& workingDir, const std::vector<std::string>& args,
                  const BackgroundProgram::Limits& limits = {}) {
  return BackgroundProgram(SDF_BINARY, args, workingDir, limits).Wait();
}

std::vector<std::string> ArchivedFiles(const fs::path& archive) {
  OpenedArchive opened = OpenArchiveFile(archive);
  EXPECT_TRUE(opened.reader) << opened.problem->Describe();
  const std::optional<ArchiveReader>& reader = opened.reader;
  std::vector<std::string> paths;
  if (!reader) return paths;
  for (const auto& entry : reader->entries()) {
    if (!entry.isDirectory) paths.push_back(entry.path);
  }
  return paths;
}

// Whether two files hold the same bytes, read in large pieces (archives here are big).
bool SameBytes(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y) return false;
  std::vector<char> p(1u << 20), q(1u << 20);
  for (;;) {
    x.read(p.data(), std::streamsize(p.size()));
    y.read(q.data(), std::streamsize(q.size()));
    if (x.gcount() != y.gcount()) return false;
    if (!std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
    if (x.gcount() == 0 || !x || !y) return !x == !y;
  }
}

std::vector<std::byte> ReadAll(const fs::path& path) {
  std::vector<std::byte> bytes(fs::file_size(path));
  std::ifstream(path, std::ios::binary)
      .read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  return bytes;
}

// The original bytes of the file at `path` inside `archive`, as the reader decodes them.
std::vector<std::byte> ArchivedContent(const fs::path& archive, const std::string& path) {
  OpenedArchive opened = OpenArchiveFile(archive);
  EXPECT_TRUE(opened.reader) << opened.problem->Describe();
  const std::optional<ArchiveReader>& reader = opened.reader;
  if (!reader) return {};
  std::string error;
  for (const auto& entry : reader->entries()) {
    if (entry.path != path) continue;
    auto data = reader->ReadFile(entry, error);
    EXPECT_TRUE(data) << path << ": " << error;
    return data ? *data : std::vector<std::byte>{};
  }
  ADD_FAILURE() << path << " is not in " << archive;
  return {};
}

#ifndef _WIN32  // used by the cases that need RLIMIT_FSIZE
// A file of `size` bytes that takes no room on the disk.
void MakeSparse(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, size);
}
#endif

// Text-like data that deflate level 9 works on at a realistic pace: words of a fixed
// pseudo-random vocabulary, a different stretch of the same pool for every file.
class WordPool {
 public:
  explicit WordPool(std::size_t size) {
    std::uint32_t state = 0x2545F491;
    auto next = [&state] {
      state = state * 1664525u + 1013904223u;
      return state >> 8;
    };
    std::vector<std::string> words(4096);
    for (std::string& word : words) {
      const std::size_t length = 2 + next() % 8;
      for (std::size_t i = 0; i < length; ++i) word += char('a' + next() % 26);
    }
    while (pool_.size() < size) {
      pool_ += words[next() % words.size()];
      pool_ += next() % 16 == 0 ? '\n' : ' ';
    }
    pool_.resize(size);
  }

  void WriteFile(const fs::path& path, std::size_t size, std::size_t seed) const {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::size_t at = (seed * 7919 * 4096) % pool_.size();
    for (std::size_t left = size; left > 0;) {
      const std::size_t piece = std::min(left, pool_.size() - at);
      out.write(pool_.data() + at, std::streamsize(piece));
      left -= piece;
      at = (at + piece) % pool_.size();
    }
  }

 private:
  std::string pool_;
};

// Bytes that deflate cannot shrink.
std::string Incompressible(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    c = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// A run killed part-way.

// The files of the runs stopped part-way, in archive order: 1.5 MiB that deflate cannot
// shrink, then 4 MiB of words, which the tests change between runs (ChangeGameData), then the
// .MPD file that goes into Game1.SDF. The first file's block is longer than what the writer
// gathers before it writes, so a run's temporary file has its first bytes as soon as that
// block is there (copied from the previous archive or encoded, a moment either way); the
// second file is encoded anew after it, a quarter of a second of level-9 deflate here, far
// longer than a test takes to stop the run once it has seen those bytes, the more so as the
// run goes at the lowest priority. The stop thus meets the run in the middle of Game0.SDF, or
// on a very busy machine a little later, once Game1.SDF has begun; never after the commit,
// which waits for both archives.
void WriteGameData(const WordPool& pool, const fs::path& base) {
  fs::create_directories(base / "Data");
  std::ofstream(base / "Data/part100.dat", std::ios::binary)
      << Incompressible(std::size_t{3} << 19, 100);
  pool.WriteFile(base / "Data/part101.dat", 4u << 20, 1);
  pool.WriteFile(base / "Data/Music/theme.mpd", 64u << 10, 99);
}
void ChangeGameData(const WordPool& pool, const fs::path& base) {
  pool.WriteFile(base / "Data/part101.dat", 4u << 20, 1000);
}

TEST(PackFaultTest, KilledRunLeavesThePreviousArchivesAndTheNextRunCleansUp) {
  TempDir dir;
  const fs::path base = dir / "base";
  const WordPool pool(std::size_t{4} << 20);
  WriteGameData(pool, base);
  const std::vector<std::string> pack = {"pack", "--jobs", "2", "Game", "Data"};

  const ProgramResult first = Sdf(base, pack);
  ASSERT_EQ(first.status, 0) << first.err;
  const fs::path before = dir / "before";
  fs::create_directory(before);
  for (const char* name : {"Game0.SDF", "Game1.SDF"}) fs::copy_file(base / name, before / name);

  // A changed input, so that the new archive would differ from the old one.
  ChangeGameData(pool, base);

  WorkFileGate gate(base);
  BackgroundProgram killed(SDF_BINARY, pack, base, kLowPriority);
  const std::optional<std::string> written =
      gate.Wait(WorkFileGate::Until::kWrittenTo, [&] { return !killed.HasEnded(); });
  ASSERT_TRUE(written) << "the run ended before its temporary file was written to: "
                       << killed.Wait().err;
#ifndef _WIN32
  // Frozen where it stands: what it has done so far is all that is there when it is killed.
  ASSERT_TRUE(killed.Stop()) << "the run ended before it was stopped";
#endif
  killed.Kill();
  const ProgramResult killedResult = killed.Wait();
  ASSERT_EQ(killedResult.status, kKilledStatus);

  // The archives are those of the first run, byte for byte, and read back whole.
  for (const char* name : {"Game0.SDF", "Game1.SDF"}) {
    EXPECT_TRUE(SameBytes(base / name, before / name)) << name;
  }
  for (const char* name : {"Game0.SDF", "Game1.SDF"}) {
    const ProgramResult verify = Sdf(base, {"verify", name});
    EXPECT_EQ(verify.status, 0) << name << ": " << verify.out << verify.err;
  }
  // Under the archives' names there is only what was there; the killed run left a hidden
  // temporary file in its work directory and the lock file of the archive it was building.
  EXPECT_THAT(TemporariesIn(base), ElementsAre(*written));
  std::vector<std::string> expected = {"Data", "Game0.SDF", "Game1.SDF"};
#ifndef _WIN32  // Windows removes a lock file (delete on close) when it ends the killed process
  expected.push_back(FileLock::LockFileOf("Game0.SDF").string());
  // A stop that came late met the run building Game1.SDF, whose lock it held by then.
  const std::string secondLock = FileLock::LockFileOf("Game1.SDF").string();
  if (fs::exists(base / secondLock)) expected.push_back(secondLock);
#endif
  expected.push_back(fs::path(*written).parent_path().string());
  std::sort(expected.begin(), expected.end());
  EXPECT_THAT(FileNames(base), ElementsAreArray(expected));

  // The next run of the same archives succeeds, packs the changed file and removes what the
  // killed run left.
  const ProgramResult next = Sdf(base, pack);
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_THAT(TemporariesIn(base), IsEmpty())
      << "stale temporary files of a killed run are not removed by the next run";
  EXPECT_THAT(FileNames(base), ElementsAre("Data", "Game0.SDF", "Game1.SDF"));
  const ProgramResult verify = Sdf(base, {"verify", "Game0.SDF"});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  const auto changed = ReadAll(base / "Data/part101.dat");
  EXPECT_TRUE(ArchivedContent(base / "Game0.SDF", "DATA/PART101.DAT") == changed);
  EXPECT_FALSE(ArchivedContent(before / "Game0.SDF", "DATA/PART101.DAT") == changed);
  EXPECT_TRUE(SameBytes(base / "Game1.SDF", before / "Game1.SDF"));
}

#ifndef _WIN32
// Packs the game tree at `base` with one job, keeps the two archives' bytes in `first` and
// `second`, and changes the tree, for a run that is then interrupted part-way: it must leave
// those archives as they are.
const std::vector<std::string> kPackWithOneJob = {"pack", "--jobs", "1", "Game", "Data"};
void PackThenChange(const WordPool& pool, const fs::path& base, std::vector<std::byte>& first,
                    std::vector<std::byte>& second) {
  WriteGameData(pool, base);
  ASSERT_EQ(Sdf(base, kPackWithOneJob).status, 0);
  first = ReadAll(base / "Game0.SDF");
  second = ReadAll(base / "Game1.SDF");
  ChangeGameData(pool, base);
}

// An interrupted run removes its temporary files and its lock before it ends, with 128 plus
// the signal's number; the older archives stay byte for byte. The run is stopped (SIGSTOP) as
// soon as its temporary file has bytes, so the interrupt always meets it part-way.
TEST(PackFaultTest, InterruptedRunRemovesItsWorkAndKeepsTheArchives) {
  TempDir dir;
  const fs::path base = dir / "base";
  const WordPool pool(std::size_t{4} << 20);
  const std::vector<std::string>& pack = kPackWithOneJob;
  std::vector<std::byte> first, second;
  ASSERT_NO_FATAL_FAILURE(PackThenChange(pool, base, first, second));

  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    WorkFileGate gate(base);
    BackgroundProgram run(SDF_BINARY, pack, base, kLowPriority);
    ASSERT_TRUE(gate.Wait(WorkFileGate::Until::kWrittenTo, [&] { return !run.HasEnded(); }))
        << "the run ended before it began to write";
    ASSERT_TRUE(run.Stop()) << "the run ended before it was stopped";
    ::kill(run.pid(), signal);
    run.Continue();
    const ProgramResult result = run.Wait();
    EXPECT_EQ(result.status, 128 + signal) << result.err;
    EXPECT_THAT(FileNames(base), ElementsAre("Data", "Game0.SDF", "Game1.SDF"));
    EXPECT_TRUE(ReadAll(base / "Game0.SDF") == first);
    EXPECT_TRUE(ReadAll(base / "Game1.SDF") == second);
  }
}

// While one lives, this thread, and the programs it starts, run on the one processor it was
// on; the thread runs where it may again afterwards.
class SameProcessorAsThisThread {
 public:
  SameProcessorAsThisThread() {
    CPU_ZERO(&before_);
    ::sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu(), &one);
    ::sched_setaffinity(0, sizeof one, &one);
  }
  ~SameProcessorAsThisThread() { ::sched_setaffinity(0, sizeof before_, &before_); }
  SameProcessorAsThisThread(const SameProcessorAsThisThread&) = delete;
  SameProcessorAsThisThread& operator=(const SameProcessorAsThisThread&) = delete;

 private:
  cpu_set_t before_;
};

// An interrupt that comes while the lock of the second archive is being taken, the first one's
// temporary file complete: the run is stopped the moment the second lock file appears, so the
// interrupt meets it between making that file and anything after. Nothing of the run is left,
// the new lock file neither, and the archives stay as they were and read back whole.
TEST(PackFaultTest, InterruptWhileTheSecondLockIsTakenLeavesNoLockFile) {
  TempDir dir;
  const fs::path base = dir / "base";
  const WordPool pool(std::size_t{4} << 20);
  const std::vector<std::string>& pack = kPackWithOneJob;
  std::vector<std::byte> first, second;
  ASSERT_NO_FATAL_FAILURE(PackThenChange(pool, base, first, second));
  const auto changed = ReadAll(base / "Data/part101.dat");
  for (const char* name : {"Game0.SDF", "Game1.SDF"}) fs::copy_file(base / name, dir / name);
  const std::string secondLock = FileLock::LockFileOf("Game1.SDF").string();

  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    WorkFileGate gate(base);
    // The run shares one processor with this test, at the lowest priority: the event of the
    // lock file wakes the test, which takes the processor from the run as its call that made
    // the file returns, and stops it before it takes one more step.
    const SameProcessorAsThisThread pinned;
    BackgroundProgram run(SDF_BINARY, pack, base, kLowPriority);
    ASSERT_TRUE(gate.WaitForFile(secondLock, [&] { return !run.HasEnded(); }))
        << "the run ended before it made the lock file " << secondLock << ": " << run.Wait().err;
    ASSERT_TRUE(run.Stop()) << "the run ended before it was stopped";
    ::kill(run.pid(), signal);
    run.Continue();
    const ProgramResult result = run.Wait();
    EXPECT_EQ(result.status, 128 + signal) << result.err;
    EXPECT_THAT(FileNames(base), ElementsAre("Data", "Game0.SDF", "Game1.SDF"));
    // Game1.SDF is up to date, so the run has nothing to write for it. The interrupt meets
    // the run before Game0.SDF replaces the old one, or while it does, which it then
    // finishes: the old archive, or the whole new one.
    if (ReadAll(base / "Game0.SDF") != first) {
      EXPECT_TRUE(ArchivedContent(base / "Game0.SDF", "DATA/PART101.DAT") == changed);
    }
    EXPECT_TRUE(ReadAll(base / "Game1.SDF") == second);
    for (const char* name : {"Game0.SDF", "Game1.SDF"}) {
      const ProgramResult verify = Sdf(base, {"verify", name});
      EXPECT_EQ(verify.status, 0) << name << ": " << verify.out << verify.err;
    }
    // Each signal meets a directory as the first run left it, whatever this one left.
    for (const std::string& name : FileNames(base)) {
      if (name.starts_with(".sdf-")) fs::remove_all(base / name);
    }
    for (const char* name : {"Game0.SDF", "Game1.SDF"}) {
      fs::copy_file(dir / name, base / name, fs::copy_options::overwrite_existing);
    }
  }
}
#endif

// ---------------------------------------------------------------------------------------------
// Other runs, and names that would lead elsewhere.

// While one build of Game runs, a second one stops at once without touching the archive, and
// packs nothing of the first one's unfinished temporary file. The first build is stopped
// (SIGSTOP) as soon as its temporary file is there, the lock of Game0.SDF held, and goes on
// once the second one has ended: 4 MiB of deflate are ahead of it then. Windows cannot stop
// it, so there the first build is made long enough (40 MiB, seconds of deflate) to outlast the
// start of a second program under any load.
TEST(PackFaultTest, TwoBuildsOfOneArchiveAtOnceDoNotMix) {
  TempDir dir;
  const fs::path base = dir / "base";
  const WordPool pool(std::size_t{4} << 20);
#ifdef _WIN32
  constexpr std::size_t kFiles = 40;
#else
  constexpr std::size_t kFiles = 4;
#endif
  for (std::size_t i = 0; i < kFiles; ++i) {
    pool.WriteFile(base / ("part" + std::to_string(100 + i) + ".dat"), 1u << 20, i);
  }
  WorkFileGate gate(base);
  BackgroundProgram first(SDF_BINARY, {"pack", "--jobs", "1", "Game"}, base,
                          kLowPriority);
  ASSERT_TRUE(gate.Wait(WorkFileGate::Until::kCreated, [&] { return !first.HasEnded(); }))
      << "the first build ended before it began to write";
#ifndef _WIN32
  ASSERT_TRUE(first.Stop()) << "the first build ended before it was stopped";
#endif
  const ProgramResult second = Sdf(base, {"pack", "Game"});
  EXPECT_FALSE(fs::exists(base / "Game0.SDF"));
#ifndef _WIN32
  first.Continue();
#endif
  const ProgramResult firstResult = first.Wait();
  EXPECT_EQ(second.status, 1);
  EXPECT_THAT(second.err, HasSubstr("another build of Game0.SDF is running"));
  ASSERT_EQ(firstResult.status, 0) << firstResult.err;
  EXPECT_EQ(ArchivedFiles(base / "Game0.SDF").size(), kFiles);
  EXPECT_EQ(Sdf(base, {"verify", "Game0.SDF"}).status, 0);
  EXPECT_THAT(TemporariesIn(base), IsEmpty());
}

// Files of the user's whose names look like a build's own are the user's: packed like any other
// file and left as they are, also when named.
TEST(PackFaultTest, FilesNamedLikeABuildsOwnArePackedAndKept) {
  TempDir dir;
  dir.Write("a.txt", "a");
  const std::vector<std::string> users = {".sdf-backup", ".sdf-Live01", "Data/.sdf-Stale2",
                                          ".sdf-lock-0123456789abcdef", ".notes.tmp-2024-01-05"};
  for (const std::string& name : users) dir.Write(name, "the user's");
  const ProgramResult result = Sdf(dir.path(), {"pack", "Game"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(ArchivedFiles(dir / "Game0.SDF"),
              ElementsAre(".NOTES.TMP-2024-01-05", ".SDF-BACKUP", ".SDF-LIVE01",
                          ".SDF-LOCK-0123456789ABCDEF", "A.TXT", "DATA/.SDF-STALE2"));
  for (const std::string& name : users) EXPECT_EQ(ReadAll(dir / name).size(), 10u) << name;

  const ProgramResult named = Sdf(dir.path(), {"pack", "Y", ".sdf-backup"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_THAT(ArchivedFiles(dir / "Y0.SDF"), ElementsAre(".SDF-BACKUP"));
}

#ifndef _WIN32  // a backslash is a separator on Windows; no prlimit there either
// A Linux name may hold a backslash, which the archive reads as a separator: "lnk\\id_key"
// beside a link lnk -> ../secret would be read through the link, from outside the base. It is
// refused by name; the rest is packed.
TEST(PackFaultTest, ANameWithABackslashIsRefusedAndNothingOutsideIsPacked) {
  TempDir dir;
  dir.Write("secret/id_key", "the key");
  const fs::path base = dir / "base";
  dir.Write("base/a.txt", "a");
  dir.Write("base/lnk\\id_key", "decoy");
  fs::create_directory_symlink("../secret", base / "lnk");
  const ProgramResult result = Sdf(base, {"pack", "Game"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("lnk\\\\id_key: cannot be packed: name holds a backslash, "
                                    "which archives read as a directory separator"));
  EXPECT_THAT(ArchivedFiles(base / "Game0.SDF"), ElementsAre("A.TXT"));
}

// Running out of memory on a large input is the failure of that archive, by the input's name:
// no abort, no temporary file left, the older archive kept.
TEST(PackFaultTest, RunningOutOfMemoryFailsTheArchiveByName) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
  TempDir dir;
  MakeSparse(dir / "huge.bin", std::uint64_t{512} << 20);
  dir.Write("Huge0.SDF", "older");
  const ProgramResult result =
      BackgroundProgram("/usr/bin/prlimit",
                        {"--as=" + std::to_string(std::uint64_t{384} << 20), SDF_BINARY, "pack",
                         "--force", "--jobs", "2", "Huge", "huge.bin"},
                        dir.path())
          .Wait();
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_THAT(result.err, HasSubstr("huge.bin: not enough memory"));
  EXPECT_THAT(result.err, HasSubstr("Huge0.SDF: not written"));
  EXPECT_EQ(fs::file_size(dir / "Huge0.SDF"), 5u) << "the older archive is kept";
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("Huge0.SDF", "huge.bin"));
}
#endif

// ---------------------------------------------------------------------------------------------
// The format's limits, reached with sparse files.

#ifndef _WIN32  // RLIMIT_FSIZE keeps a failure from writing gigabytes; Windows has none
TEST(PackFaultTest, FileOf2GiBIsRefusedAndOneByteLessIsNot) {
  TempDir dir;
  MakeSparse(dir / "two-gib.bin", std::uint64_t{1} << 31);
  MakeSparse(dir / "just-below.bin", (std::uint64_t{1} << 31) - 1);
  dir.Write("small.txt", "small file");

  // The 2 GiB file is refused as it is listed, by name, like a path too long; the run fails
  // and the archive holds the rest.
  const ProgramResult both = Sdf(dir.path(), {"pack", "Big", "two-gib.bin", "small.txt"});
  EXPECT_EQ(both.status, 1);
  EXPECT_THAT(both.err, HasSubstr("two-gib.bin: cannot be packed: file is 2 GiB or larger"));
  EXPECT_THAT(ArchivedFiles(dir / "Big0.SDF"), ElementsAre("SMALL.TXT"));
  fs::remove(dir / "Big0.SDF");

  // Alone, the file one byte below the limit passes the size check and goes to be read. Under
  // an address-space limit far below its size, the read fails for memory before a byte of it
  // is read, by the file's name: what stops it is not the size rule. (AddressSanitizer cannot
  // run under such a limit.)
#if !defined(__SANITIZE_ADDRESS__)
  const ProgramResult below =
      BackgroundProgram("/usr/bin/prlimit",
                        {"--as=" + std::to_string(std::uint64_t{384} << 20), SDF_BINARY, "pack",
                         "--type", "1", "--output", "Below.SDF", "just-below.bin"},
                        dir.path(), {.maxFileSize = std::uint64_t{1} << 20})
          .Wait();
  EXPECT_EQ(below.status, 1);
  EXPECT_THAT(below.err, Not(HasSubstr("2 GiB")));
  EXPECT_THAT(below.err, HasSubstr("just-below.bin: not enough memory"));
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("just-below.bin", "small.txt", "two-gib.bin"));
#endif
}

TEST(PackFaultTest, StoredArchiveThatWouldReach4GiBIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) MakeSparse(dir / "Big" / name, kGiB * 3 / 2);
  dir.Write("X.SDF", "an older archive");
  // Should the check be missing, the file-size limit stops the run after 64 MiB.
  const ProgramResult result = Sdf(dir.path(), {"pack", "--force", "--type", "1", "--output", "X.SDF", "Big"},
                                   {.maxFileSize = std::uint64_t{64} << 20});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("4 GiB"));
  EXPECT_THAT(result.err, HasSubstr("X.SDF"));
  EXPECT_EQ(ReadBytes(dir / "X.SDF"), test_support::Bytes("an older archive"));
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("Big", "X.SDF"));

  // Without an older archive, none appears.
  fs::remove(dir / "X.SDF");
  const ProgramResult fresh = Sdf(dir.path(), {"pack", "--type", "1", "--output", "X.SDF", "Big"},
                                  {.maxFileSize = std::uint64_t{64} << 20});
  EXPECT_EQ(fresh.status, 1);
  EXPECT_THAT(fresh.err, HasSubstr("4 GiB"));
  EXPECT_THAT(FileNames(dir.path()), ElementsAre("Big"));
}
#endif

TEST(PackFaultTest, PathsTooDeepOrTooLongAreRefusedByName) {
  // 255 characters and 15 separators are the most an archive holds.
  std::string deep15, deep16;
  for (int i = 0; i < 15; ++i) deep15 += "d/";
  deep16 = deep15 + "d/";
  deep15 += "deepest.txt";
  deep16 += "deepest.txt";
  const std::string long255 = "long/" + std::string(250, 'x');
  const std::string long256 = "long/" + std::string(251, 'y');
  ASSERT_EQ(long255.size(), 255u);
  ASSERT_EQ(long256.size(), 256u);

  struct Case {
    const char* what;
    std::string path;
    bool packed;
  };
  const Case cases[] = {
      {"15 separators", deep15, true},
      {"16 separators", deep16, false},
      {"255 characters", long255, true},
      {"256 characters", long256, false},
  };
  for (const Case& c : cases) {
    for (const bool walked : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (walked ? ", found by the walk" : ", given"));
      TempDir dir;
      dir.Write(c.path, "data");
      dir.Write("ok.txt", "ok");
      const std::string top = c.path.substr(0, c.path.find('/'));
      const ProgramResult result = Sdf(dir.path(), {"pack", "P", "ok.txt", walked ? top : c.path});
      const std::vector<std::string> archived = ArchivedFiles(dir / "P0.SDF");
      if (c.packed) {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_THAT(archived, ElementsAre(ToUpperAscii(c.path), "OK.TXT"));
      } else {
        EXPECT_EQ(result.status, 1);
        // A path given is shown as given; one the walk found, with the system's separator.
        std::string shown = c.path;
        if (walked) std::replace(shown.begin(), shown.end(), '/', kPathSeparator);
        EXPECT_THAT(result.err, HasSubstr(shown + ": cannot be packed: "));
        EXPECT_THAT(archived, ElementsAre("OK.TXT"));
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// A disk that fills up during the write.

#ifndef _WIN32  // a small tmpfs mount makes the full disk
// A small tmpfs mounted on a temporary directory for the life of the object.
class SmallDisk {
 public:
  SmallDisk() { mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=1m") == 0; }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const fs::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

TEST(PackFaultTest, FullDiskFailsTheArchiveAndKeepsTheOldOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  struct Case {
    const char* what;
    std::vector<std::string> args;  // after "pack"; DISK stands for the mounted directory
    const char* archive;            // the archive on the small disk
  };
  const Case cases[] = {
      {"one stored archive by --output",
       {"--type", "1", "--output", "DISK/X.SDF", "Data"},
       "X.SDF"},
      {"NAME0.SDF by an absolute NAME", {"DISK/Game", "Data"}, "Game0.SDF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    TempDir base;
    base.Write("old.txt", "the older archive's only file");
    base.Write("Data/noise1.bin", Incompressible(700u << 10, 1));
    base.Write("Data/noise2.bin", Incompressible(700u << 10, 2));
    const fs::path archive = disk.path() / c.archive;

    std::vector<std::string> args = {"pack"};
    for (std::string arg : c.args) {
      if (arg.starts_with("DISK")) arg.replace(0, 4, disk.path().string());
      args.push_back(arg);
    }
    // The older archive: the same command over one small file.
    std::vector<std::string> oldArgs = args;
    oldArgs.back() = "old.txt";
    const ProgramResult old = Sdf(base.path(), oldArgs);
    ASSERT_EQ(old.status, 0) << old.err;
    const auto oldBytes = ReadBytes(archive);
    ASSERT_FALSE(oldBytes.empty());

    const ProgramResult result = Sdf(base.path(), args);
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr(archive.string() + ": cannot write"));
    EXPECT_THAT(result.err, HasSubstr(archive.string() + ": not written"));
    EXPECT_TRUE(ReadBytes(archive) == oldBytes);
    EXPECT_THAT(FileNames(disk.path()), ElementsAre(c.archive));
    const ProgramResult verify = Sdf(base.path(), {"verify", archive.string(), "--against", "."});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  }
}
#endif

}  // namespace
}  // namespace sdf
