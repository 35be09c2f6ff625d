// sdf: pack directory trees into SDF archives, and list, verify and extract them.
#include <CLI/CLI.hpp>

#include "tools/sdf/commands.h"

int main(int argc, char** argv) {
  CLI::App app{"Pack files into SDF archives, and list, verify and extract them."};
  app.name("sdf");
  app.set_version_flag("--version", "sdf " SDF_VERSION);
  app.require_subcommand(1, 1);
  app.fallthrough(false);

  sdf::cli::Runner run;
  sdf::cli::AddPackCommand(app, run);
  sdf::cli::AddListCommand(app, run);
  sdf::cli::AddVerifyCommand(app, run);
  sdf::cli::AddExtractCommand(app, run);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? sdf::cli::kExitOk : sdf::cli::kExitUsage;
  }
  return run ? run() : sdf::cli::kExitOk;
}
