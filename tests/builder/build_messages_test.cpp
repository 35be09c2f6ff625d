/*
 * Checks the texts the builder shows: the refusal of unpackable files, the closing message of a
 * build, the list size and the progress line. The closing messages come from real builds in a
 * temporary directory, whose reports go straight into DescribeBuildEnd. The other texts are made
 * from literal values, so they need no files.
 */
#include "builder/build_messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <tuple>

#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::TempDir;

TEST(BuildMessagesTest, UnpackableFilesAreNamedUpToALimit) {
  std::vector<Problem> problems;
  for (int i = 0; i < 3; ++i) problems.push_back({"f" + std::to_string(i), "too deep"});
  // With three problems and a limit of 2, f0 and f1 get a line each and f2 is only counted.
  EXPECT_EQ(DescribeUnpackableFiles(problems, 2),
            "These files cannot be packed:\nf0: too deep\nf1: too deep\n... and 1 more");
}

TEST(BuildMessagesTest, EndMessageTellsWhatEachArchiveBecame) {
  TempDir dir;
  dir.Write("a.txt", "aaaa");
  dir.Write("b.txt", "b");
  dir.Write("m.mpd", "music");
  // Only the case named Old meets this file. It lists no .mpd, so its second archive is not
  // written and the message has to mention the older one.
  dir.Write("Old1.SDF", "an older second archive");
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::string text;
    std::string caption;
  };
  // The cases share one directory, so each needs its own name: an archive left by one would
  // otherwise count as an older file for the next. Each '#' stands for a size known only after the
  // build.
  const Case cases[] = {
      {"Both",
       {"a.txt", "m.mpd"},
       "SDF(s) created.\nBoth0.SDF written: 1 file, # bytes\nBoth1.SDF written: 1 file, # bytes",
       "Success"},
      {"Old",
       {"a.txt", "b.txt"},
       "SDF(s) created.\nOld0.SDF written: 2 files, # bytes\nOld1.SDF not written: no .MPD or "
       ".BNK file listed; the older Old1.SDF was left as it was",
       "Success"},
      {"Music",
       {"m.mpd"},
       "SDF(s) created.\nMusic0.SDF not written: no file but .MPD and .BNK files listed\n"
       "Music1.SDF written: 1 file, # bytes",
       "Success"},
  };
  for (const Case& c : cases) {
    const BuildReport report = BuildArchives(c.name, c.entries, dir.path());
    ShellMessage message = DescribeBuildEnd(report);
    // The sizes are the writer's business: put them back in as the real figures.
    std::string expected = c.text;
    for (const ArchiveReport& archive : report.archives) {
      // An archive that was not written has no '#' in its line. The others each take the first '#'
      // still left, so the report must list archives in the order of the lines.
      if (archive.status != ArchiveReport::Status::kWritten) continue;
      expected.replace(expected.find('#'), 1, std::to_string(archive.bytesOut));
      EXPECT_GT(archive.bytesOut, 0u);
    }
    EXPECT_EQ(message.text, expected) << c.name;
    EXPECT_EQ(message.caption, c.caption) << c.name;
  }
}

TEST(BuildMessagesTest, FailedAndCancelledBuildsAreErrors) {
  TempDir dir;
  dir.Write("a.txt", "aaaa");
  dir.Write("Kept0.SDF", "older");
  // Set before the build starts, so the outcome does not depend on timing.
  std::atomic<bool> cancel{true};
  BuildOptions options;
  options.cancel = &cancel;
  ShellMessage cancelled = DescribeBuildEnd(BuildArchives("Kept", {"a.txt"}, dir.path(), options));
  EXPECT_EQ(cancelled.text, "The build was cancelled; nothing was replaced.");
  EXPECT_EQ(cancelled.caption, "Error");
  EXPECT_EQ(test_support::ReadBytes(dir / "Kept0.SDF"), test_support::Bytes("older"));

  ShellMessage failed = DescribeBuildEnd(BuildArchives("Gone", {"missing.txt"}, dir.path()));
  EXPECT_EQ(failed.caption, "Error");
  // Only the two ends are compared; whatever follows "cannot open" is left open.
  const std::string head = "Gone0.SDF was not written:\n  missing.txt: cannot open";
  const std::string tail = "\nGone1.SDF not written: no .MPD or .BNK file listed";
  EXPECT_EQ(failed.text.substr(0, head.size()), head) << failed.text;
  // Stops here on a short text, since the unsigned subtraction below would wrap and substr would
  // throw.
  ASSERT_GT(failed.text.size(), tail.size());
  EXPECT_EQ(failed.text.substr(failed.text.size() - tail.size()), tail) << failed.text;
}

TEST(BuildMessagesTest, ListSizeForTheTitle) {
  // 1023 bytes stay bytes, 1536 / 1024 gives 1.5 KiB, and 568328192 is exactly 542 MiB, shown
  // without a decimal.
  const std::tuple<std::size_t, std::uint64_t, const char*> cases[] = {
      {0, 0, "0 files, 0 bytes"},
      {1, 1, "1 file, 1 byte"},
      {2, 1023, "2 files, 1023 bytes"},
      {3, 1536, "3 files, 1.5 KiB"},
      {7805, 568328192, "7,805 files, 542 MiB"},
      {1234567, 3ull << 30, "1,234,567 files, 3.0 GiB"},
  };
  for (const auto& [files, bytes, text] : cases) EXPECT_EQ(DescribeListSize(files, bytes), text);
}

// Bytes done of the total, and the time left once a second has passed and some bytes are done.
TEST(BuildMessagesTest, ProgressAmountsAndTheTimeLeft) {
  using std::chrono::milliseconds;
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // The time left is elapsed * (total - done) / done: 1.5 s * 1000 / 100 is 15 s, 10 s * 900 / 100
  // is 90 s, shown as 2 min, and 4 s * 999 is 3996 s, shown as 1 h 7 min. A finished amount shows
  // no time.
  const struct {
    std::uint64_t done, total;
    milliseconds elapsed;
    std::string text;
  } cases[] = {
      {0, 542 * kMiB, milliseconds(5000), "0 bytes of 542 MiB"},
      {kMiB, 542 * kMiB, milliseconds(999), "1.0 MiB of 542 MiB"},
      {271 * kMiB, 542 * kMiB, milliseconds(1000), "271 MiB of 542 MiB, about 1 s left"},
      {100, 1100, milliseconds(1500), "100 bytes of 1.1 KiB, about 15 s left"},
      {100, 1000, milliseconds(10000), "100 bytes of 1000 bytes, about 2 min left"},
      {1, 1000, milliseconds(4000), "1 byte of 1000 bytes, about 1 h 7 min left"},
      {542 * kMiB, 542 * kMiB, milliseconds(9000), "542 MiB of 542 MiB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DescribeProgressAmounts(c.done, c.total, c.elapsed), c.text) << c.done;
  }
}

}  // namespace
}  // namespace sdf
