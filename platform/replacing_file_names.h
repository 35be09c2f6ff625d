// For the two halves of ReplacingFile only: a fresh temporary name (".sdf-" and six letters or
// digits), random per thread, seeded with the process id so that runs started at once differ.
#pragma once

#include <string>

namespace sdf {

std::string NewReplacingFileTemporaryName(unsigned long processId);

}  // namespace sdf
