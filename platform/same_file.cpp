#include "platform/same_file.h"

namespace sdf {

bool IsSameFile(const std::filesystem::path& a, const std::filesystem::path& b,
                std::error_code& error) {
  error.clear();
  return std::filesystem::equivalent(a, b, error);
}

}  // namespace sdf
