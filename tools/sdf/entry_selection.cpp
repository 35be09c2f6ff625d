#include "tools/sdf/entry_selection.h"

#include "tools/sdf/entry_pattern.h"

namespace sdf::cli {

EntrySelection::EntrySelection(std::vector<std::string> patterns)
    : patterns_(std::move(patterns)), matchedAny_(patterns_.size(), false) {}

void EntrySelection::Visit(std::string_view path, std::uint32_t depth) {
  if (everything()) return;
  const std::size_t index = selected_.size();
  ancestors_.resize(std::min<std::size_t>(depth, ancestors_.size()));
  // Below a selected directory everything is selected. Else only the whole path is matched:
  // its leading directories were entries of their own, matched when they came. Matching every
  // prefix again would cost the square of the path's length per entry, which a deep archive
  // makes large.
  bool selected = !ancestors_.empty() && selected_[ancestors_.back()];
  for (std::size_t i = 0; i < patterns_.size(); ++i) {
    std::string_view pattern = patterns_[i];
    while (pattern.size() > 1 && (pattern.back() == '/' || pattern.back() == '\\'))
      pattern.remove_suffix(1);
    if (GlobMatches(pattern, path)) {
      matchedAny_[i] = true;
      selected = true;
    }
  }
  selected_.push_back(selected);
  wanted_.push_back(selected);
  if (selected) {
    // Each directory is marked once: the walk up stops at the first one already wanted, so
    // the whole walk costs the number of entries, however deep.
    for (auto at = ancestors_.rbegin(); at != ancestors_.rend() && !wanted_[*at]; ++at) {
      wanted_[*at] = true;
    }
  }
  ancestors_.push_back(index);
}

std::vector<std::string> EntrySelection::Unmatched() const {
  std::vector<std::string> unmatched;
  for (std::size_t i = 0; i < patterns_.size(); ++i) {
    if (!matchedAny_[i]) unmatched.push_back(patterns_[i]);
  }
  return unmatched;
}

}  // namespace sdf::cli
