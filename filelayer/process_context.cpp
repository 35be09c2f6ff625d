/*
 * Defines the context pointer, null before any static constructor runs.
 */
#include "filelayer/process_context.h"

namespace sdf {

ProcessContext* currentContext = nullptr;

}  // namespace sdf
