// What both bundlesmith programs (the Qt one and the Windows one) decide before their window
// opens: the check of a folder named on the command line, and the texts of their help and of
// the folder chooser.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sdf {

inline constexpr std::string_view kBundlesmithSummary =
    "Collect files below DIR (by default the current directory) in a window and pack them "
    "into NAME0.SDF (compressed and scrambled) and NAME1.SDF (the .MPD and .BNK files, "
    "stored) there.";
inline constexpr std::string_view kChooseFolderHelp =
    "Without DIR, ask for the folder with the system's folder chooser first; cancelling it "
    "ends the program";
inline constexpr std::string_view kChooseFolderTitle =
    "Bundlesmith \xE2\x80\x94 choose the folder to pack";

// A folder named on the command line, checked before any window so that a mistyped name is
// told at once: `error` is empty when it names a directory (`folder` is then its absolute,
// resolved path), else it says what is wrong, naming the argument.
struct FolderArgument {
  std::filesystem::path folder;
  std::string error;
};
FolderArgument CheckFolderArgument(std::string_view utf8);

}  // namespace sdf
