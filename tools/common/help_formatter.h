// The help of the console programs, as CLI11 lays it out but with every text wrapped at word
// boundaries to fit an 80-column terminal: CLI11 itself prints a description as one line,
// however long.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace sdf::cli {

// One column short of 80: a line that fills the last column wraps at once on some terminals.
inline constexpr std::size_t kHelpWidth = 79;

// `text` broken at spaces into lines of at most `width` characters (a longer word stands on a
// line of its own). Line breaks in `text` are kept; a line that begins with spaces keeps them,
// and its continuation lines are indented as far, so that examples and tables stay aligned; a
// line that fits is kept as written.
inline std::string WrapText(std::string_view text, std::size_t width) {
  std::string wrapped;
  while (true) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.size() <= width) {
      wrapped += line;  // as written: the spaces that align examples stay
      if (end == std::string_view::npos) break;
      wrapped += '\n';
      text.remove_prefix(end + 1);
      continue;
    }
    const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
    const std::string lead(indent, ' ');
    std::size_t column = 0;
    bool first = true;
    for (std::size_t at = indent; at < line.size();) {
      const std::size_t wordEnd = std::min(line.find(' ', at), line.size());
      const std::string_view word = line.substr(at, wordEnd - at);
      if (!word.empty()) {
        if (first) {
          wrapped += lead;
          column = indent;
        } else if (column + 1 + word.size() > width) {
          wrapped += "\n" + lead;
          column = indent;
        } else {
          wrapped += ' ';
          ++column;
        }
        wrapped += word;
        column += word.size();
        first = false;
      }
      at = wordEnd + 1;
    }
    if (end == std::string_view::npos) break;
    wrapped += '\n';
    text.remove_prefix(end + 1);
  }
  return wrapped;
}

class WrappingFormatter : public CLI::Formatter {
 public:
  WrappingFormatter() { column_width(26); }

  std::string make_option_desc(const CLI::Option* option) const override {
    return WrapText(CLI::Formatter::make_option_desc(option), DescriptionWidth());
  }
  // In the list of commands, the first sentence of each command's description.
  std::string make_subcommand(const CLI::App* sub) const override {
    std::string summary = sub->get_description();
    summary = summary.substr(0, std::min(summary.find(". "), summary.find('\n')));
    if (!summary.empty() && summary.back() == '.') summary.pop_back();
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_display_name(true),
                             WrapText(summary, DescriptionWidth()), column_width_);
    return out.str();
  }
  std::string make_description(const CLI::App* app) const override {
    const std::string description = app->get_description();
    return description.empty() ? std::string() : WrapText(description, kHelpWidth) + "\n\n";
  }
  std::string make_footer(const CLI::App* app) const override {
    const std::string footer = app->get_footer();
    return footer.empty() ? std::string() : WrapText(footer, kHelpWidth) + "\n";
  }

 private:
  std::size_t DescriptionWidth() const { return kHelpWidth - column_width_; }
};

inline void UseWrappingHelp(CLI::App& app) { app.formatter(std::make_shared<WrappingFormatter>()); }

// CLI11's own output for `error` (the help, the version, a usage error), written as every other
// line of the programs is, so that a console shows the names in it; CLI11's exit status.
inline int ExitWithCliMessage(const CLI::App& app, const CLI::Error& error) {
  std::ostringstream out, err;
  const int status = app.exit(error, out, err);
  WriteText(stdout, out.str());
  WriteText(stderr, err.str());
  return status;
}

}  // namespace sdf::cli
