// The folder named on bundlesmith's command line, as both programs check it before a window.
#include "builder/program_start.h"

#include <gtest/gtest.h>

#include "platform/path_text.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::TempDir;

TEST(CheckFolderArgumentTest, AFolderIsResolvedAndAnythingElseIsNamedWithWhatIsWrong) {
  TempDir dir;
  dir.Write("notes.txt", "text");
  std::filesystem::create_directory(dir / "other");
  const std::string base = Utf8FromPath(dir.path());
  // Both the `..` and the trailing slash must be gone from the result, which names plain `other`.
  const FolderArgument folder = CheckFolderArgument(base + "/other/../other/");
  EXPECT_EQ(folder.error, "");
  // The expected side is made canonical too, since the temporary directory's own path may run
  // through a symbolic link.
  EXPECT_EQ(folder.folder, std::filesystem::canonical(dir / "other"));

  // A missing parent gives the same reason as a missing last part; `notes.txt` exists, so it gets
  // the other one.
  const std::pair<std::string, std::string> refused[] = {
      {base + "/missing", ": no such directory"},
      {base + "/gone/deeper", ": no such directory"},
      {base + "/notes.txt", ": not a directory"},
  };
  for (const auto& [argument, reason] : refused) {
    const FolderArgument checked = CheckFolderArgument(argument);
    // The message starts with the argument exactly as given, and `folder` stays empty on failure.
    EXPECT_EQ(checked.error, argument + reason);
    EXPECT_EQ(checked.folder, std::filesystem::path());
  }
}

}  // namespace
}  // namespace sdf
