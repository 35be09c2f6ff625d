/*
 * Matches patterns by folding both sides one character at a time, so neither is copied.
 * GlobMatches does the matching, with MatchClass for brackets; PatternSelects applies it to
 * growing leading parts of a path, and PatternExcludes adds a try at each single component.
 * Nothing is kept between calls.
 */
#include "tools/sdf/entry_pattern.h"

#include "platform/ascii.h"

namespace sdf::cli {
namespace {

char Folded(char c) { return c == '\\' ? '/' : ToUpperAscii(c); }

// At `pattern[at]`, a class "[...]": whether `c` is in it, and where the class ends. A '['
// without its ']' is an ordinary character.
bool MatchClass(std::string_view pattern, std::size_t& at, char c, bool& isClass) {
  std::size_t i = at + 1;
  bool negated = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negated = true;
    ++i;
  }
  bool found = false;
  const std::size_t first = i;
  // A ']' right after the opening or the negation is a member, not the end: "[]a]" takes ']' or
  // 'a'.
  for (; i < pattern.size() && (pattern[i] != ']' || i == first); ++i) {
    char low = Folded(pattern[i]), high = low;
    // A '-' just before the closing ']' stands for itself, so "[a-]" takes 'a' or '-'.
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      high = Folded(pattern[i + 2]);
      i += 2;
    }
    if (low <= c && c <= high) found = true;
  }
  isClass = i < pattern.size();
  // `at` stays on the '[', so the caller goes on with the character after it.
  if (!isClass) return Folded(pattern[at]) == c;
  at = i;
  return found != negated;
}

}  // namespace

bool GlobMatches(std::string_view pattern, std::string_view text) {
  // The classic walk with one remembered star: on a mismatch the last '*' takes one more
  // character. No recursion, so no pattern costs more than |pattern| * |text| steps.
  std::size_t p = 0, t = 0;
  std::size_t starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
      continue;
    }
    if (p < pattern.size()) {
      const char c = Folded(text[t]);
      std::size_t end = p;
      bool matched;
      if (pattern[p] == '?') {
        matched = true;
      } else if (pattern[p] == '[') {
        bool isClass = false;
        matched = MatchClass(pattern, end, c, isClass);
      } else {
        matched = Folded(pattern[p]) == c;
      }
      if (matched) {
        p = end + 1;
        ++t;
        continue;
      }
    }
    if (starP == std::string_view::npos) return false;
    // With "*.lua" on "a.b.lua", the first '.' fits but 'b' is not 'l'; the star then takes "a."
    // and the walk resumes from there.
    p = starP + 1;
    t = ++starT;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so only stars, which can match nothing, may be left over.
  return p == pattern.size();
}

bool PatternSelects(std::string_view pattern, std::string_view path) {
  while (pattern.size() > 1 && (pattern.back() == '/' || pattern.back() == '\\'))
    pattern.remove_suffix(1);
  // For "DIR/A.TXT" this tries "DIR", then the whole path when `end` reaches its size.
  for (std::size_t end = 0; end <= path.size(); ++end) {
    if (end < path.size() && path[end] != '/' && path[end] != '\\') continue;
    if (GlobMatches(pattern, path.substr(0, end))) return true;
  }
  return false;
}

bool PatternExcludes(std::string_view pattern, std::string_view path) {
  if (PatternSelects(pattern, path)) return true;
  // A pattern with a separator is tied to the start of the path.
  if (pattern.find_first_of("/\\") != std::string_view::npos) return false;
  std::size_t start = 0;
  for (std::size_t end = 0; end <= path.size(); ++end) {
    if (end < path.size() && path[end] != '/' && path[end] != '\\') continue;
    // "CVS" on "SRC/CVS/ROOT" fits no leading part, but matches the second component here.
    if (GlobMatches(pattern, path.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

bool HoldsGlobCharacter(std::string_view word) {
  return word.find_first_of("*?[") != std::string_view::npos;
}

}  // namespace sdf::cli
