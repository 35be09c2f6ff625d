#include "start_folder.h"

#include <QFileDialog>
#include <QString>

#include "platform/path_text.h"

namespace sdf::gui {

FolderArgument CheckFolderArgument(std::string_view utf8) {
  const std::filesystem::path given = PathFromUtf8(utf8);
  const std::string name(utf8);
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(given, error);
  if (status.type() == std::filesystem::file_type::not_found) {
    return {{}, name + ": no such directory"};
  }
  if (error) return {{}, name + ": " + error.message()};
  if (!std::filesystem::is_directory(status)) return {{}, name + ": not a directory"};
  // Resolved as the current directory is when the program is started inside the folder, so
  // both ways list the same relative names.
  std::filesystem::path folder = std::filesystem::canonical(given, error);
  if (error) return {{}, name + ": " + error.message()};
  return {std::move(folder), {}};
}

std::optional<std::filesystem::path> StartFolder(const StartRequest& request,
                                                 std::error_code& error) {
  error.clear();
  if (request.folder) return request.folder;
  std::filesystem::path current = std::filesystem::current_path(error);
  if (error) return std::nullopt;
  if (!request.chooseFolder) return current;
  const QString chosen = QFileDialog::getExistingDirectory(
      nullptr, QFileDialog::tr("Bundlesmith — choose the folder to pack"),
      QString::fromStdString(Utf8FromPath(current)));
  if (chosen.isEmpty()) return std::nullopt;
  // Resolved like the current directory, for the reason above.
  const std::filesystem::path picked = PathFromUtf8(chosen.toStdString());
  std::error_code unresolved;
  std::filesystem::path resolved = std::filesystem::canonical(picked, unresolved);
  return unresolved ? picked : resolved;
}

}  // namespace sdf::gui
