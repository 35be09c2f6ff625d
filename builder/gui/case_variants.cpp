/*
 * Finds given files whose names match a list entry in all but letter case. FindCaseVariants turns
 * each item into a path relative to the list's base, walking directories, and passes it to a
 * Checker built from the list. DescribeCaseVariants makes the message from the pairs collected.
 */
#include "builder/gui/case_variants.h"

#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "platform/ascii.h"

namespace sdf::gui {
namespace {

class Checker {
 public:
  explicit Checker(const FileList& list) {
    for (const std::string& entry : list.entries()) {
      exact_.insert(entry);
      // If two entries share a key, emplace keeps the first.
      byKey_.emplace(ToUpperAscii(entry), entry);
    }
  }

  void Check(const std::string& relative, std::vector<CaseVariant>& out) const {
    // An exact match is the listed file itself, not a variant. With "Data/a.txt" listed,
    // "data/A.txt" passes this test and is then found by its upper-cased key.
    if (relative.empty() || exact_.count(relative)) return;
    auto twin = byKey_.find(ToUpperAscii(relative));
    if (twin != byKey_.end()) out.push_back({relative, twin->second});
  }

 private:
  std::unordered_set<std::string> exact_;
  std::unordered_map<std::string, std::string> byKey_;
};

// The walk's own rule: names longer than four characters that do not end in ".SDF".
bool WalkTakes(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  // "abc.c" has five characters and is taken; "ab.c" has four and is not.
  return name.size() > 4 && !EndsWithIgnoreCaseAscii(name, ".SDF");
}

}  // namespace

std::vector<CaseVariant> FindCaseVariants(const FileList& list,
                                          const std::vector<std::filesystem::path>& items) {
  const Checker checker(list);
  std::vector<CaseVariant> variants;
  for (const std::filesystem::path& item : items) {
    const std::optional<std::string> relative = list.RelativeToBase(item);
    if (!relative) continue;
    std::error_code error;
    if (!std::filesystem::is_directory(item, error)) {
      // A file given directly is held only to the ".SDF" rule, not to the walk's length rule.
      if (!EndsWithIgnoreCaseAscii(item.string(), ".SDF")) checker.Check(*relative, variants);
      continue;
    }
    const auto options = std::filesystem::directory_options::skip_permission_denied;
    for (std::filesystem::recursive_directory_iterator it(item, options, error), end;
         !error && it != end; it.increment(error)) {
      if (it->is_directory(error) || !WalkTakes(it->path())) continue;
      const std::string below = it->path().lexically_relative(item).generic_string();
      // An empty prefix must not leave a leading slash: "sub/a.txt" stays as it is, while under
      // "data" it becomes "data/sub/a.txt".
      checker.Check(relative->empty() ? below : *relative + "/" + below, variants);
    }
  }
  return variants;
}

std::string DescribeCaseVariants(const std::vector<CaseVariant>& variants, std::size_t maxShown) {
  if (variants.empty()) return {};
  std::string text =
      "Not added: these names differ only in letter case from files in the list, and an "
      "archive holds one file of a name:";
  for (std::size_t i = 0; i < variants.size() && i < maxShown; ++i) {
    text += "\n" + variants[i].path + " (listed as " + variants[i].listed + ")";
  }
  // With 25 variants and a limit of 20, the text ends in "... and 5 more".
  if (variants.size() > maxShown) {
    text += "\n... and " + std::to_string(variants.size() - maxShown) + " more";
  }
  return text;
}

}  // namespace sdf::gui
