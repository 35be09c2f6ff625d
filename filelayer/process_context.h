// The process context: the one record of process-wide state that the file layer reaches when
// no registry is handed to it. The program makes one and points currentContext at it before
// it lists or opens a file; tests and tools make their own contexts (or bare registries) and
// pass them explicitly instead.
#pragma once

#include "filelayer/archive_registry.h"

namespace sdf {

struct ProcessContext {
  ArchiveRegistry archives;  // empty until something mounts an archive
};

// The program's context, or none (the file layer then sees no archives). Set once at start by
// the program; the file layer only reads it.
extern ProcessContext* currentContext;

}  // namespace sdf
