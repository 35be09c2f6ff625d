// sdf: pack directory trees into SDF archives, and list, verify and extract them.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "tools/common/help_formatter.h"
#include "tools/sdf/command_words.h"
#include "tools/sdf/commands.h"

namespace {

constexpr const char* kDescription =
    "Pack files into SDF archives, and list, verify and extract them.\n"
    "\n"
    "Examples:\n"
    "  sdf pack Game               this directory into Game0.SDF and Game1.SDF\n"
    "  sdf pack -C data Game Maps  data/Maps into data/Game0.SDF and data/Game1.SDF\n"
    "  sdf list Game0.SDF          the archive's tree, with the sizes\n"
    "  sdf verify Game0.SDF --against .\n"
    "                              check that it holds the files as they are\n"
    "  sdf extract Game0.SDF -C out\n"
    "                              write the archive's files below out/\n"
    "  sdf help pack               the options of pack";

// Examples at the foot of a command's help, before the exit statuses (pack has its own in its
// description, beside the rules they show).
std::string CommandExamples(const std::string& command) {
  const char* examples = "";
  if (command == "list") {
    examples =
        "  sdf list Game0.SDF             the tree, with stored and original sizes\n"
        "  sdf list -q Game0.SDF          the rows only\n"
        "  sdf list --flat Game0.SDF 'MAPS/*'\n"
        "                                 the paths under MAPS/, one per line\n"
        "  sdf list --json Game0.SDF      for scripts\n"
        "  sdf list Mounted.sdf --layout-b --word-key 0x1234ABCD --byte-key 0x5A\n";
  } else if (command == "verify") {
    examples =
        "  sdf verify Game0.SDF           every block decodes\n"
        "  sdf verify Game0.SDF --against .\n"
        "                                 and every file equals the one on disk\n"
        "  sdf verify -q Game0.SDF && echo sound\n";
  } else if (command == "extract") {
    examples =
        "  sdf extract Game0.SDF          into the current directory\n"
        "  sdf extract Game0.SDF -C out   into out/, made when missing\n"
        "  sdf extract -v Game0.SDF -C out\n"
        "                                 naming each file written\n"
        "  sdf extract Game0.SDF MAPS/TOWN.MAP 'SOUND/*'\n"
        "                                 only these files\n"
        "  sdf extract -p Game0.SDF README.TXT | less\n";
  }
  return *examples ? std::string("Examples:\n") + examples + "\n" : std::string();
}

// The app of the command the parse reached, for the usage line of an error.
const CLI::App* ChosenCommand(const CLI::App& app) {
  const auto chosen = app.get_subcommands();
  return chosen.empty() ? &app : chosen.back();
}

}  // namespace

int main(int argc, char** argv) {
  sdf::UseBinaryStandardStreams();
  sdf::ProgramArguments arguments(argc, argv);
  CLI::App app{kDescription};
  app.name("sdf");
  auto formatter = std::make_shared<sdf::cli::WrappingFormatter>();
  app.formatter(formatter);
  app.footer(sdf::cli::kExitStatusHelp);
  app.set_version_flag("-V,--version", "sdf " SDF_VERSION);
  app.require_subcommand(1, 1);
  app.fallthrough(false);
  // On Windows CLI11 would otherwise take a path such as /etc/passwd for an option.
  app.allow_windows_style_options(false);
  // Errors in the form of every other line of the program, with the usage that was missed.
  app.failure_message([&formatter](const CLI::App* top, const CLI::Error& error) {
    const CLI::App* command = ChosenCommand(*top);
    const std::string name = command == top ? "sdf" : "sdf " + command->get_name();
    return "sdf: " + std::string(error.what()) + "\n" + formatter->make_usage(command, name) +
           "Run '" + name + " --help' for more information.\n";
  });

  sdf::cli::Runner run;
  sdf::cli::AddPackCommand(app, run);
  sdf::cli::AddListCommand(app, run);
  sdf::cli::AddVerifyCommand(app, run);
  sdf::cli::AddExtractCommand(app, run);
  // Never reached through CLI11 (PrepareCommandWords turns it into --help), listed so that
  // the help shows it.
  CLI::App* help = app.add_subcommand("help", "Show the help of COMMAND, or this help");
  help->add_option("COMMAND", "a command named above");
  for (CLI::App* command : app.get_subcommands({})) {
    command->footer(CommandExamples(command->get_name()) + sdf::cli::kExitStatusHelp);
  }

  std::vector<std::string> words(arguments.argv() + 1, arguments.argv() + arguments.argc());
  if (auto mistake = sdf::cli::PrepareCommandWords(words, sdf::cli::CommandNames(app))) {
    sdf::PrintText(stderr, "sdf: %s\nRun 'sdf --help' for the commands.\n", mistake->c_str());
    return sdf::cli::kExitUsage;
  }
  try {
    std::vector<std::string> reversed(words.rbegin(), words.rend());  // as CLI11 takes them
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    const int status = sdf::cli::ExitWithCliMessage(app, error);
    return status == 0 ? sdf::cli::kExitOk : sdf::cli::kExitUsage;
  }
  return run ? run() : sdf::cli::kExitOk;
}
