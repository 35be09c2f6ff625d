// The converter's batch: every listed path through ConvertFile, several files at a time, with
// the results reported in listing order. Every file is attempted; a failure does not stop the
// batch.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <thread>

#include "platform/debug_output.h"

namespace sdf {

// Receives each path with whether its MPD file was written.
using ConversionReport = std::function<void(const std::string& path, bool converted)>;

// The default number of conversions at a time: one per core (at least one).
unsigned DefaultJobCount();

// Converts `paths` on up to `jobs` threads and calls `report` for each, on the calling thread
// and in the order of `paths`, as soon as it and all earlier files are done. A file's
// diagnostic lines are held while it converts and sent to `diagnostics` just before its
// report, so what comes out (the files written, the lines and their order) is the same for
// every number of jobs.
void ConvertAll(std::span<const std::string> paths, unsigned jobs, const DebugOutput& diagnostics,
                const ConversionReport& report);

}  // namespace sdf
