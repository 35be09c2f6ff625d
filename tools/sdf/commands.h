// The subcommands of `sdf`. Each registers its options on the app; when it is the one chosen,
// parsing sets `run` to its work, which returns the exit status.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace sdf::cli {

// Exit statuses shared by every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // something was refused, failed, or did not verify
inline constexpr int kExitUsage = 2;   // the command line itself was wrong

// The footer of every help text.
inline constexpr const char* kExitStatusHelp =
    "Exit status: 0 when everything was done, 1 when something was refused, failed or did not "
    "verify (each problem has a line on stderr), 2 when the command line was wrong.";

using Runner = std::function<int()>;

void AddPackCommand(CLI::App& app, Runner& run);
void AddListCommand(CLI::App& app, Runner& run);
void AddVerifyCommand(CLI::App& app, Runner& run);
void AddExtractCommand(CLI::App& app, Runner& run);

}  // namespace sdf::cli
