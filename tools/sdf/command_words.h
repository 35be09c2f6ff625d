// The words of the command line before CLI11 sees them: `sdf help [COMMAND]`, and the mistakes
// that CLI11 would only answer with "A subcommand is required" (an unknown or misspelt
// command, an archive named before its command), said in words that show the usual order.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sdf::cli {

// The names of the app's commands, in the order they were added.
std::vector<std::string> CommandNames(const CLI::App& app);

// Turns `help` and `help COMMAND` into `--help` and `COMMAND --help`. Returns what is wrong
// when the command word is missing, unknown or misplaced; nullopt leaves the rest to CLI11.
std::optional<std::string> PrepareCommandWords(std::vector<std::string>& words,
                                               const std::vector<std::string>& commands);

// The known word closest to `word` (a prefix of it, or at most two edits away), if any.
std::optional<std::string> ClosestWord(std::string_view word,
                                       const std::vector<std::string>& known);

// `word` as a user would type it to a POSIX shell: as it is when it holds only characters that
// no shell treats specially, else in single quotes; control bytes escaped for the terminal.
std::string ShellWord(std::string_view word);

}  // namespace sdf::cli
