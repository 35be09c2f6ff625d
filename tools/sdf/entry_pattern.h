// Shell-style patterns over the paths of list entries and archive entries, as `--exclude`
// and the entry names of `list` and `extract` take them. Case-blind (ASCII), as an archive's
// names are; '/' and '\' are one separator in both the pattern and the path.
//   *      any run of characters, separators included ("*.lua" matches "dir/x.lua")
//   ?      one character
//   [...]  one of the characters, ranges "a-z", negated by a leading '!' or '^'
#pragma once

#include <string_view>

namespace sdf::cli {

// The whole of `text` matches `pattern`. Time linear in their product at worst.
bool GlobMatches(std::string_view pattern, std::string_view text);

// A pattern selects a path when it matches the whole path or one of its leading directories,
// so "MAPS" takes all of MAPS/ (as tar and unzip take a directory's name).
bool PatternSelects(std::string_view pattern, std::string_view path);

// As --exclude takes it: what PatternSelects takes, and a pattern without a separator also
// matches any one component ("CVS" leaves out every CVS directory, "*.bak" every .bak file).
bool PatternExcludes(std::string_view pattern, std::string_view path);

// True when the word holds a character that makes it a pattern.
bool HoldsGlobCharacter(std::string_view word);

}  // namespace sdf::cli
