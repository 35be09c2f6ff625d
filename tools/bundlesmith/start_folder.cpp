#include "start_folder.h"

#include <QFileDialog>
#include <QString>

#include "platform/file_system.h"
#include "platform/path_text.h"

namespace sdf::gui {

FolderArgument CheckFolderArgument(std::string_view utf8) {
  const std::filesystem::path given = PathFromUtf8(utf8);
  const std::string name(utf8);
  std::error_code error;
  if (!IsDirectory(given, error)) {
    if (PathExists(given, error)) return {{}, name + ": not a directory"};
    if (error) return {{}, name + ": " + error.message()};
    return {{}, name + ": no such directory"};
  }
  // Resolved as the current directory is when the program is started inside the folder, so
  // both ways list the same relative names.
  std::optional<std::filesystem::path> folder = ResolvedPath(given, error);
  if (!folder) return {{}, name + ": " + error.message()};
  return {std::move(*folder), {}};
}

std::optional<std::filesystem::path> StartFolder(const StartRequest& request,
                                                 std::error_code& error) {
  error.clear();
  if (request.folder) return request.folder;
  const std::optional<std::filesystem::path> currentDir = CurrentDirectory(error);
  if (!currentDir) return std::nullopt;
  const std::filesystem::path& current = *currentDir;
  if (!request.chooseFolder) return current;
  const QString chosen = QFileDialog::getExistingDirectory(
      nullptr, QFileDialog::tr("Bundlesmith — choose the folder to pack"),
      QString::fromStdString(Utf8FromPath(current)));
  if (chosen.isEmpty()) return std::nullopt;
  // Resolved like the current directory, for the reason above.
  const std::filesystem::path picked = PathFromUtf8(chosen.toStdString());
  std::error_code unresolved;
  return ResolvedPath(picked, unresolved).value_or(picked);
}

}  // namespace sdf::gui
