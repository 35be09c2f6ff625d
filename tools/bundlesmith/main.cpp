// bundlesmith: the desktop program. Opens the main dialog on the current directory; closing
// it ends the program. --help and --version answer without a display.
#include <CLI/CLI.hpp>
#include <QApplication>
#include <filesystem>
#include <system_error>

#include "builder/gui/main_dialog.h"
#include "builder/gui/user_prompts.h"

int main(int argc, char** argv) {
  CLI::App cli{
      "Collect files below the current directory in a window and pack them into NAME0.SDF "
      "(compressed and scrambled) and NAME1.SDF (the .MPD and .BNK files, stored)."};
  cli.name("bundlesmith");
  cli.allow_windows_style_options(false);
  cli.set_version_flag("--version", "bundlesmith " SDF_VERSION);
  // Qt takes its own options (-platform, -style, ...): leave them to it.
  cli.allow_extras();
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return cli.exit(error);
  }

  QApplication app(argc, argv);
  std::error_code error;
  const std::filesystem::path baseDir = std::filesystem::current_path(error);
  if (error) {
    std::fprintf(stderr, "bundlesmith: cannot read the current directory (%s)\n",
                 error.message().c_str());
    return 1;
  }
  sdf::gui::DialogPrompts prompts;
  sdf::gui::MainDialog dialog(baseDir, prompts);
  dialog.exec();
  return 0;
}
