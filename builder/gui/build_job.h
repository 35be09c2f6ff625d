// Runs the build command on a worker thread behind a modal progress dialog, so the window
// keeps painting while archives are written. Returns when the build has finished.
#pragma once

#include <QString>
#include <filesystem>
#include <string>
#include <vector>

#include "builder/build_archives.h"

class QWidget;

namespace sdf::gui {

BuildReport RunBuildWithProgress(QWidget* owner, const std::string& archiveName,
                                 const std::vector<std::string>& entries,
                                 const std::filesystem::path& baseDir);

// The text of the "Error" box for a build that did not write every archive: each archive that
// failed with its problems, at most `maxProblems` lines of them.
QString DescribeFailedBuild(const BuildReport& report, int maxProblems = 20);

}  // namespace sdf::gui
