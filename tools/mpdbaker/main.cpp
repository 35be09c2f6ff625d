// mpdbaker: turns every MP3 file of the current directory into an MPD file (its playing time,
// then its bytes) and reports each file on stderr. Without arguments it does just that; the
// options only choose how many files convert at a time and whether diagnostics are shown.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "filelayer/process_context.h"
#include "mp3prep/convert_all.h"
#include "mp3prep/mp3_scan.h"
#include "platform/console.h"
#include "platform/debug_output.h"
#include "platform/path_text.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitCannotStart = 1;

// Where the file layer finds its mounted archives; nothing here mounts one.
sdf::ProcessContext processContext;

}  // namespace

int main(int argc, char** argv) {
  sdf::UseBinaryStandardStreams();
  sdf::ProgramArguments arguments(argc, argv);
  CLI::App app{
      "Turns every MP3 file of the current directory (every file whose name contains .MP3, in "
      "any case) into an MPD file beside it: the playing time, then the MP3 file's bytes. "
      "Reports each file on stderr as OK or FAILED."};
  app.name("mpdbaker");
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "mpdbaker " SDF_VERSION);
  unsigned jobs = sdf::DefaultJobCount();
  app.add_option("-j,--jobs", jobs, "Files converted at a time (default: one per core)")
      ->check(CLI::Range(1u, 4096u));
  bool verbose = false;
  app.add_flag("-v,--verbose", verbose, "Show the decoder's diagnostics on stderr");
  try {
    app.parse(arguments.argc(), arguments.argv());
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? kExitOk : kExitCannotStart;
  }

  sdf::currentContext = &processContext;

  std::error_code error;
  const std::filesystem::path directory = std::filesystem::current_path(error);
  if (error) return kExitOk;

  const std::vector<std::string> paths = sdf::ScanForMp3(sdf::Utf8FromPath(directory));
  std::fprintf(stderr, "Read %d filenames\n", static_cast<int>(paths.size()));

  const sdf::DebugOutput diagnostics = verbose ? sdf::DebugOutput::Stderr() : sdf::DebugOutput();
  sdf::ConvertAll(paths, jobs, diagnostics, [](const std::string& path, bool converted) {
    std::fprintf(stderr, "%s %s\n", path.c_str(), converted ? "OK" : "FAILED");
  });
  return kExitOk;
}
