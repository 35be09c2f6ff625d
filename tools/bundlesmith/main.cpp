// bundlesmith: the desktop program. Opens the main dialog on the folder it is given, or on the
// current directory (with --choose-folder, as the menu starts it, on one the user picks);
// closing it ends the program. --help and --version answer without a display; an unknown
// option, a folder that is not one, or a missing display is told before any window.
#include <CLI/CLI.hpp>
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "builder/program_start.h"
#include "desktop/qt/main_dialog.h"
#include "start_folder.h"

namespace {

constexpr const char* kNoDisplay = "bundlesmith: cannot open the display (is DISPLAY set?)\n";

bool IsSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

// False when every platform Qt would try needs a display server and none is named. Platforms
// that need none (offscreen for tests, vnc, ...) pass.
bool DisplayNamed() {
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  std::string_view platforms = chosen && *chosen ? chosen : "xcb";
  while (!platforms.empty()) {
    const std::size_t end = platforms.find(';');
    std::string_view name = platforms.substr(0, end);
    name = name.substr(0, name.find(':'));  // "xcb:option=..."
    if (name == "xcb") {
      if (IsSet("DISPLAY")) return true;
    } else if (name.starts_with("wayland")) {
      if (IsSet("WAYLAND_DISPLAY")) return true;
    } else if (!name.empty()) {
      return true;
    }
    platforms = end == std::string_view::npos ? std::string_view() : platforms.substr(end + 1);
  }
  return false;
}

// While the application object starts, Qt's complaints are held back: a display that is named
// but cannot be reached ends the program with our line and Qt's reasons after it, status 1,
// instead of an abort.
std::string startupMessages;

void StartupMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtFatalMsg) {
    startupMessages += text.toStdString() + "\n";
    return;
  }
  // The fatal text itself only advises reinstalling; the warnings before it say why.
  std::fputs(kNoDisplay, stderr);
  std::fputs(startupMessages.c_str(), stderr);
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{
      std::string(sdf::kBundlesmithSummary) +
      "\nQt's own settings are taken from its environment variables (QT_QPA_PLATFORM, ...)."};
  cli.name("bundlesmith");
  cli.allow_windows_style_options(false);
  cli.set_version_flag("--version", "bundlesmith " SDF_VERSION);
  std::string folderArgument;
  cli.add_option("DIR", folderArgument, "The folder to pack (its base directory)");
  sdf::gui::StartRequest request;
  cli.add_flag("--choose-folder", request.chooseFolder, std::string(sdf::kChooseFolderHelp));
  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return cli.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return cli.exit(version);
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "bundlesmith: %s\n%s", error.what(), cli.help().c_str());
    return 2;
  }
  if (cli.count("DIR")) {
    sdf::FolderArgument checked = sdf::CheckFolderArgument(folderArgument);
    if (!checked.error.empty()) {
      std::fprintf(stderr, "bundlesmith: %s\n", checked.error.c_str());
      return 2;
    }
    request.folder = std::move(checked.folder);
  }
  if (!DisplayNamed()) {
    std::fputs(kNoDisplay, stderr);
    return 1;
  }

  QtMessageHandler previous = qInstallMessageHandler(StartupMessageHandler);
  QApplication app(argc, argv);
  qInstallMessageHandler(previous);
  if (!startupMessages.empty()) std::fputs(startupMessages.c_str(), stderr);

  std::error_code error;
  const std::optional<std::filesystem::path> baseDir = sdf::gui::StartFolder(request, error);
  if (error) {
    std::fprintf(stderr, "bundlesmith: cannot read the current directory (%s)\n",
                 error.message().c_str());
    return 1;
  }
  if (!baseDir) return 0;  // the chooser was cancelled: nothing to do
  sdf::gui::MainDialog dialog(*baseDir);
  dialog.exec();
  return 0;
}
