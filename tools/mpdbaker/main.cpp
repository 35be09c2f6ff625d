// mpdbaker: turns MP3 files into MPD files (the playing time, then the MP3 file's bytes) and
// reports each file on stderr. Without arguments it converts the MP3 files of the current
// directory; arguments name other directories, or files to convert whatever their names. The
// options choose how many files convert at a time, how much the report says and the exit
// status.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "filelayer/process_context.h"
#include "mp3prep/convert_all.h"
#include "mp3prep/mp3_scan.h"
#include "platform/console.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/interrupt.h"
#include "platform/printable_name.h"
#include "platform/path_text.h"
#include "tools/common/help_formatter.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitSomeFailed = 1;  // only with --strict: scripts can tell a partial run
constexpr int kExitUsage = 2;  // the command line was wrong, as for sdf and bundlesmith

// Where the file layer finds its mounted archives; nothing here mounts one.
sdf::ProcessContext processContext;

// The paths to convert, in the order of the arguments, and why those that cannot be converted
// at all cannot: they are reported as failed in their place.
struct Inputs {
  std::vector<std::string> paths;
  std::map<std::string, std::string> unusable;
};

void AddArgument(const std::string& argument, Inputs& inputs) {
  const std::filesystem::path path = sdf::PathFromUtf8(argument);
  std::error_code error;
  const bool isDirectory = sdf::IsDirectory(path, error);
  // The same words on every system for the common case; the system's own for the rest.
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
    inputs.paths.push_back(argument);
    inputs.unusable.emplace(argument, "no such file or directory");
    return;
  }
  if (error) {
    inputs.paths.push_back(argument);
    inputs.unusable.emplace(argument, error.message());
    return;
  }
  if (!isDirectory) {
    // Named by the user: taken whatever its name.
    inputs.paths.push_back(argument);
    return;
  }
  if (!sdf::ListDirectoryItems(path, error)) {
    inputs.paths.push_back(argument);
    inputs.unusable.emplace(argument, error.message());
    return;
  }
  for (std::string& found : sdf::ScanForMp3(argument)) inputs.paths.push_back(std::move(found));
}

}  // namespace

int main(int argc, char** argv) {
  sdf::UseTidyInterrupts();
  sdf::UseBinaryStandardStreams();
  sdf::ProgramArguments arguments(argc, argv);
  CLI::App app{
      "Turns MP3 files into MPD files beside them: the playing time, then the MP3 file's "
      "bytes. Without a PATH, converts every MP3 file of the current directory (every file "
      "whose name contains .MP3, in any case); a directory PATH converts that directory's MP3 "
      "files the same way, and a file PATH converts that file whatever its name. The MPD file "
      "takes the input's name with its last four characters replaced by .mpd. Reports each "
      "file on stderr as OK or FAILED: the paths in the order given, a directory's files in name "
      "order.\n"
      "\n"
      "Examples:\n"
      "  mpdbaker                 every MP3 file of the current directory\n"
      "  mpdbaker Music intro.mp3 the MP3 files of Music/, and intro.mp3\n"
      "  mpdbaker --jobs 1 Music  one file at a time\n"
      "  mpdbaker -v --strict     with times and reasons; status 1 if any failed"};
  sdf::cli::UseWrappingHelp(app);
  app.footer(
      "Exit status: 0 when the files were tried, whether they converted or not (each has its "
      "OK or FAILED line); with --strict, 1 when any file failed; 2 when the command line was "
      "wrong.");
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return "mpdbaker: " + std::string(error.what()) +
           "\nRun 'mpdbaker --help' for more information.\n";
  });
  app.name("mpdbaker");
  app.allow_windows_style_options(false);
  app.set_version_flag("-V,--version", "mpdbaker " SDF_VERSION);
  unsigned jobs = sdf::DefaultJobCount();
  app.add_option("-j,--jobs", jobs, "Files converted at a time (default: one per core)")
      ->type_name("N")
      ->check(CLI::Range(1u, 4096u));
  bool verbose = false;
  app.add_flag("-v,--verbose", verbose,
               "Follow each OK line with the playing time measured and each FAILED line with "
               "why it failed");
  bool debug = false;
  app.add_flag("--debug", debug, "Show the decoder's and the writer's diagnostic lines on stderr");
  bool strict = false;
  app.add_flag("--strict", strict, "Exit with status 1 when any file failed");
  std::vector<std::string> pathArguments;
  app.add_option("PATH", pathArguments, "MP3 files or directories (default: the current directory)");
  try {
    app.parse(arguments.argc(), arguments.argv());
  } catch (const CLI::ParseError& error) {
    return sdf::cli::ExitWithCliMessage(app, error) == 0 ? kExitOk : kExitUsage;
  }

  sdf::currentContext = &processContext;

  Inputs inputs;
  if (pathArguments.empty()) {
    std::error_code error;
    const auto directory = sdf::CurrentDirectory(error);
    if (!directory) return kExitOk;
    inputs.paths = sdf::ScanForMp3(sdf::Utf8FromPath(*directory));
  } else {
    for (const std::string& argument : pathArguments) AddArgument(argument, inputs);
  }
  sdf::PrintText(stderr, "Read %d filenames\n", static_cast<int>(inputs.paths.size()));

  const sdf::DebugOutput diagnostics = debug ? sdf::DebugOutput::Stderr() : sdf::DebugOutput();
  bool anyFailed = false;
  sdf::ConvertAll(
      inputs.paths, jobs, diagnostics,
      [&](const std::string& path, const sdf::Conversion& conversion) {
        const auto unusable = inputs.unusable.find(path);
        const bool converted = conversion.converted && unusable == inputs.unusable.end();
        anyFailed = anyFailed || !converted;
        sdf::PrintText(stderr, "%s %s\n", sdf::PrintableName(path).c_str(),
                     converted ? "OK" : "FAILED");
        if (!verbose) return;
        if (converted) {
          sdf::PrintText(stderr, "  %.3f seconds\n", static_cast<double>(*conversion.seconds));
        } else {
          const std::string& why =
              unusable != inputs.unusable.end() ? unusable->second : conversion.failure;
          sdf::PrintText(stderr, "  %s\n", sdf::PrintableName(why).c_str());
        }
      },
      [](const sdf::SharedOutput& shared) {
        const std::string output = sdf::PrintableName(shared.outputPath);
        if (!shared.holds) {
          sdf::PrintText(stderr, "%s: none of its inputs converted, left as it was\n",
                         output.c_str());
          return;
        }
        std::string line = output + " holds " + sdf::PrintableName(*shared.holds);
        for (std::size_t i = 0; i < shared.replaced.size(); ++i) {
          line += (i == 0 ? ", replacing " : ", ") + sdf::PrintableName(shared.replaced[i]);
        }
        sdf::PrintText(stderr, "%s\n", line.c_str());
      });
  return strict && anyFailed ? kExitSomeFailed : kExitOk;
}
