// sdf: pack directory trees into SDF archives, and list, verify and extract them.
#include <CLI/CLI.hpp>

#include "platform/console.h"
#include "tools/sdf/commands.h"

int main(int argc, char** argv) {
  sdf::UseBinaryStandardStreams();
  sdf::ProgramArguments arguments(argc, argv);
  CLI::App app{"Pack files into SDF archives, and list, verify and extract them."};
  app.name("sdf");
  app.set_version_flag("--version", "sdf " SDF_VERSION);
  app.require_subcommand(1, 1);
  app.fallthrough(false);
  // On Windows CLI11 would otherwise take a path such as /etc/passwd for an option.
  app.allow_windows_style_options(false);

  sdf::cli::Runner run;
  sdf::cli::AddPackCommand(app, run);
  sdf::cli::AddListCommand(app, run);
  sdf::cli::AddVerifyCommand(app, run);
  sdf::cli::AddExtractCommand(app, run);

  try {
    app.parse(arguments.argc(), arguments.argv());
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? sdf::cli::kExitOk : sdf::cli::kExitUsage;
  }
  return run ? run() : sdf::cli::kExitOk;
}
