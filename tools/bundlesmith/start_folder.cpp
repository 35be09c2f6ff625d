/*
 * Tries the sources of a start folder in turn and returns at the first that answers, so the
 * chooser opens only after the current directory has been read.
 */
#include "start_folder.h"

#include <QFileDialog>
#include <QString>

#include "builder/program_start.h"
#include "platform/file_system.h"
#include "platform/path_text.h"

namespace sdf::gui {

std::optional<std::filesystem::path> StartFolder(const StartRequest& request,
                                                 std::error_code& error) {
  // The caller tests `error` before the result, so a stale code would make even a named folder
  // look like a failure.
  error.clear();
  if (request.folder) return request.folder;
  const std::optional<std::filesystem::path> currentDir = CurrentDirectory(error);
  if (!currentDir) return std::nullopt;
  const std::filesystem::path& current = *currentDir;
  if (!request.chooseFolder) return current;
  const QString title = QString::fromUtf8(kChooseFolderTitle.data(),
                                          static_cast<qsizetype>(kChooseFolderTitle.size()));
  const QString chosen = QFileDialog::getExistingDirectory(
      nullptr, title, QString::fromStdString(Utf8FromPath(current)));
  // `error` is still clear here, which tells a cancel from a failed read.
  if (chosen.isEmpty()) return std::nullopt;
  // Resolved like the current directory and a folder argument, so that each way lists the
  // same relative names.
  const std::filesystem::path picked = PathFromUtf8(chosen.toStdString());
  // Kept apart from `error`: a folder that cannot be resolved is used as picked, not reported as
  // an unreadable current directory.
  std::error_code unresolved;
  return ResolvedPath(picked, unresolved).value_or(picked);
}

}  // namespace sdf::gui
