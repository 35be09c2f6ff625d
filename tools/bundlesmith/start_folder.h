// Where bundlesmith opens its dialog: the folder named on its command line, else the one the
// user picks in the system's folder chooser when asked to (the menu entry asks), else the
// current directory.
#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

namespace sdf::gui {

struct StartRequest {
  std::optional<std::filesystem::path> folder;  // checked by sdf::CheckFolderArgument
  bool chooseFolder = false;                    // ask when no folder is given
};

// The base directory of the dialog. The chooser, shown only when asked for and no folder is
// given, starts in the current directory. nullopt when the user cancelled the chooser, or
// with `error` set when the current directory cannot be read. Needs a QApplication.
std::optional<std::filesystem::path> StartFolder(const StartRequest& request,
                                                 std::error_code& error);

}  // namespace sdf::gui
