#include "builder/build_messages.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace sdf {
namespace {

using testing::TempDir;

TEST(BuildMessagesTest, EndMessageTellsWhatEachArchiveBecame) {
  TempDir dir;
  dir.Write("a.txt", "aaaa");
  dir.Write("b.txt", "b");
  dir.Write("m.mpd", "music");
  dir.Write("Old1.SDF", "an older second archive");
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::string text;
    std::string caption;
  };
  const Case cases[] = {
      {"Both",
       {"a.txt", "m.mpd"},
       "SDF(s) created.\nBoth0.SDF: written, 1 file, # bytes.\n"
       "Both1.SDF: written, 1 file, # bytes.",
       "Success"},
      {"Old",
       {"a.txt", "b.txt"},
       "SDF(s) created.\nOld0.SDF: written, 2 files, # bytes.\n"
       "Old1.SDF: not written, no .MPD or .BNK file in the list. "
       "The older Old1.SDF was left as it was.",
       "Success"},
      {"Music",
       {"m.mpd"},
       "SDF(s) created.\nMusic0.SDF: not written, no file in the list other "
       "than .MPD and .BNK files.\nMusic1.SDF: written, 1 file, # bytes.",
       "Success"},
      {"Empty", {}, "No files in the list.", "Error"},
  };
  for (const Case& c : cases) {
    const BuildReport report = BuildArchives(c.name, c.entries, dir.path());
    ShellMessage message = DescribeBuildEnd(report);
    // The sizes are the writer's business: put them back in as the real figures.
    std::string expected = c.text;
    for (const ArchiveReport& archive : report.archives) {
      if (archive.status != ArchiveReport::Status::kWritten) continue;
      expected.replace(expected.find('#'), 1, std::to_string(archive.bytesOut));
      EXPECT_GT(archive.bytesOut, 0u);
    }
    EXPECT_EQ(message.text, expected) << c.name;
    EXPECT_EQ(message.caption, c.caption) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "Empty0.SDF"));
}

TEST(BuildMessagesTest, FailedAndCancelledBuildsAreErrors) {
  TempDir dir;
  dir.Write("a.txt", "aaaa");
  dir.Write("Kept0.SDF", "older");
  std::stop_source stop;
  stop.request_stop();
  BuildOptions options;
  options.stop = stop.get_token();
  ShellMessage cancelled = DescribeBuildEnd(BuildArchives("Kept", {"a.txt"}, dir.path(), options));
  EXPECT_EQ(cancelled.text,
            "The build was cancelled; no archive was replaced.\n"
            "Kept0.SDF: not written, the build was cancelled. The older Kept0.SDF was left as it "
            "was.\nKept1.SDF: not written, no .MPD or .BNK file in the list.");
  EXPECT_EQ(cancelled.caption, "Error");

  ShellMessage failed = DescribeBuildEnd(BuildArchives("Gone", {"missing.txt"}, dir.path()));
  EXPECT_EQ(failed.caption, "Error");
  EXPECT_EQ(
      failed.text.rfind("Not every archive could be written.\nGone0.SDF: not written.\n  ", 0), 0u)
      << failed.text;
  EXPECT_NE(failed.text.find("missing.txt"), std::string::npos) << failed.text;
}

}  // namespace
}  // namespace sdf
