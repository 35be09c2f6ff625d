/*
 * Steps over leading options to the first plain word, then lets the words through, rewrites them
 * for help, or returns a message that says what to type instead. The caller's words change only
 * for help. Suggestions come from an edit distance that ignores case, while a command itself must
 * match exactly. Words echoed in a message are escaped first, and quoted where the message shows a
 * command to copy.
 */
#include "tools/sdf/command_words.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/printable_name.h"

namespace sdf::cli {
namespace {

bool IsCommand(std::string_view word, const std::vector<std::string>& commands) {
  return std::find(commands.begin(), commands.end(), word) != commands.end();
}

// Levenshtein distance in one row: after round i, row[j] is the cost of turning the first i
// characters of `a` into the first j of `b`. "lst" to "list" costs 1.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Kept before it is overwritten, because the next column needs it as its diagonal.
      const std::size_t above = row[j];
      const bool same = ToLowerAscii(a[i - 1]) == ToLowerAscii(b[j - 1]);
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::vector<std::string> CommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
  return names;
}

std::optional<std::string> ClosestWord(std::string_view word,
                                       const std::vector<std::string>& known) {
  if (word.empty()) return std::nullopt;
  std::optional<std::string> best;
  // An exclusive bound, so two edits still count; on a tie the earlier name stays. The word's
  // length limits it further: "ls" is two edits from "list", which is not below 2, so it gets no
  // suggestion.
  std::size_t bestDistance = 3;
  for (const std::string& candidate : known) {
    const bool prefix = candidate.size() > word.size() &&
                        EqualsIgnoreCaseAscii(candidate.substr(0, word.size()), word);
    // A beginning counts as one edit however much is missing: "ext" finds "extract", four
    // insertions away.
    const std::size_t distance = prefix ? 1 : EditDistance(word, candidate);
    // Two edits of a three-letter word could make it any other word.
    if (distance < bestDistance && distance < std::max<std::size_t>(word.size(), 2)) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

std::string ShellWord(std::string_view word) {
  const std::string shown = PrintableName(word);
  const bool plain = !shown.empty() && std::all_of(shown.begin(), shown.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("._/:=+-,@%").find(c) != std::string_view::npos ||
           static_cast<unsigned char>(c) >= 0x80;
  });
  if (plain) return shown;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'.
  for (char c : shown) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::optional<std::string> PrepareCommandWords(std::vector<std::string>& words,
                                               const std::vector<std::string>& commands) {
  std::vector<std::string> choices;
  for (const std::string& name : commands) {
    if (name != "help") choices.push_back(name);
  }
  std::size_t at = 0;
  while (at < words.size() && words[at].size() > 1 && words[at][0] == '-') ++at;
  if (words.empty()) return "a command is needed: sdf COMMAND [ARGUMENTS], COMMAND one of " +
                            CLI::detail::join(choices, ", ");
  if (at == words.size()) return std::nullopt;  // --help, --version or an option CLI11 refuses
  // Refers into `words`, so it must not be used once `words` is assigned; both help branches
  // return at once.
  const std::string& word = words[at];
  if (word == "help") {
    if (at + 1 == words.size()) {
      words = {"--help"};
      return std::nullopt;
    }
    const std::string topic = words[at + 1];
    if (!IsCommand(topic, choices)) {
      const auto closest = ClosestWord(topic, choices);
      return "no help on '" + PrintableName(topic) + "'" +
             (closest ? " (did you mean " + *closest + "?)" : std::string()) +
             ": the commands are " + CLI::detail::join(choices, ", ");
    }
    // Whatever else was typed is dropped: `help list x` becomes `list --help`.
    words = {topic, "--help"};
    return std::nullopt;
  }
  if (IsCommand(word, commands)) return std::nullopt;
  // An archive or path named first: show the order with the command it came with.
  for (std::size_t later = at + 1; later < words.size(); ++later) {
    // Searched in `choices`, so a later "help" is not taken for the misplaced command.
    if (!IsCommand(words[later], choices)) continue;
    return PrintableName(word) + ": the command comes first, as in: sdf " + words[later] + " " +
           ShellWord(word);
  }
  if (EndsWithIgnoreCaseAscii(word, ".SDF")) {
    return PrintableName(word) + ": a command comes first, as in: sdf list " + ShellWord(word) +
           " (the commands are " + CLI::detail::join(choices, ", ") + ")";
  }
  // "LIST" gets here because IsCommand is exact, and is answered with "list" at distance 0.
  const auto closest = ClosestWord(word, choices);
  return "unknown command '" + PrintableName(word) + "'" +
         (closest ? " (did you mean " + *closest + "?)"
                  : " (the commands are " + CLI::detail::join(choices, ", ") + ")");
}

}  // namespace sdf::cli
