// Which entries the PATTERNs of `list` and `extract` select, found in one walk over the
// entries in their depth-first order: the entries a pattern selects (a directory's name
// selects all below it), and the directories that lead to them, which extract must make and
// list shows so that the tree reads as a tree. Without patterns every entry is selected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sdf::cli {

class EntrySelection {
 public:
  explicit EntrySelection(std::vector<std::string> patterns);

  bool everything() const { return patterns_.empty(); }

  // The next entry of the walk; entries are numbered from 0 in the order given.
  void Visit(std::string_view path, std::uint32_t depth);

  // Entry `index` matched a pattern itself.
  bool Selected(std::size_t index) const { return everything() || selected_.at(index); }
  // Selected, or a directory on the way to a selected entry.
  bool Wanted(std::size_t index) const { return everything() || wanted_.at(index); }

  // The patterns that selected nothing, in the order given.
  std::vector<std::string> Unmatched() const;

 private:
  std::vector<std::string> patterns_;
  std::vector<bool> matchedAny_;
  std::vector<bool> selected_, wanted_;
  std::vector<std::size_t> ancestors_;  // the entries of the current path, root first
};

}  // namespace sdf::cli
