// How a path names an entry of a mounted archive: upper-cased (ASCII letters only), split at
// every backslash and every forward slash. The stored names are upper case, so the components
// are compared with them byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sdf {

// The path's components in order; always at least one. A separator at the start or the end,
// or two in a row, gives an empty component, which names no entry.
std::vector<std::string> SplitArchivePath(std::string_view path);

}  // namespace sdf
