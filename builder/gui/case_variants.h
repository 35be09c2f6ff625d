// Files that a way in left out because the list holds an entry that differs from theirs only
// in letter case: the user is told of them instead of losing them without a word.
//
// A stopgap in the window's layer until FileList reports them itself: it looks again at what
// was given (walking dropped directories by the list's rules) and checks it against the list.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "builder/file_list.h"

namespace sdf::gui {

struct CaseVariant {
  std::string path;    // as it would have been listed
  std::string listed;  // the entry that kept it out
};

// `items` are full paths of files and of directories to walk, as given to the list.
std::vector<CaseVariant> FindCaseVariants(const FileList& list,
                                          const std::vector<std::filesystem::path>& items);

// One message naming them all (at most `maxShown`), or an empty string when there are none.
std::string DescribeCaseVariants(const std::vector<CaseVariant>& variants,
                                 std::size_t maxShown = 20);

}  // namespace sdf::gui
