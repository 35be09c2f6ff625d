// The converter's batch: every listed path through ConvertFile, several files at a time, with
// the results reported in listing order. Every file is attempted; a failure does not stop the
// batch.
//
// Inputs whose MPD files have one name (a.mp3 and a.MP3, X.MP3.BAK and X.MP3.OLD) form one
// group, and one worker converts a group's inputs one after another in listing order. What the
// MPD file ends up holding is therefore decided by the listing, never by which thread is
// faster: the last input of the group that converts, as with one job.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "mp3prep/converter.h"
#include "platform/debug_output.h"

namespace sdf {

// Receives each path with what its conversion gave: whether its MPD file was written, the
// time measured, or why it failed.
using ConversionReport = std::function<void(const std::string& path, const Conversion& result)>;

// What the conversions of a group of several inputs left in their one MPD file.
struct SharedOutput {
  std::string outputPath;
  // The input the MPD file now holds; nullopt when none of the group converted.
  std::optional<std::string> holds;
  // Inputs converted earlier in the run whose MPD file the later one replaced, in order.
  std::vector<std::string> replaced;
};
using SharedOutputReport = std::function<void(const SharedOutput& output)>;

// Indexes into `paths`, one list per MPD file, each in listing order; the groups come in the
// order of their first input. Paths without an output name form groups of their own.
std::vector<std::vector<std::size_t>> GroupByOutput(std::span<const std::string> paths);

// The default number of conversions at a time: one per core (at least one).
unsigned DefaultJobCount();

// A long file is measured in pieces on several threads (piece_measure.h): never pieces under
// kMinPieceBytes, and about kPiecesPerJob pieces per thread over the whole batch.
inline constexpr std::uint64_t kMinPieceBytes = 1024 * 1024;
inline constexpr std::uint64_t kPiecesPerJob = 4;
inline constexpr std::uint32_t kMinPieceFrames = 2;
// The pieces a file of `fileBytes` is measured in, in a batch of `allBytes` on `jobs` threads:
// 1 (whole) with one job, and for a file under two pieces' worth.
std::size_t PieceCount(std::uint64_t fileBytes, std::uint64_t allBytes, unsigned jobs);
// The smallest piece of a file of `fileBytes` cut into `pieces`.
std::uint64_t PieceBytes(std::uint64_t fileBytes, std::size_t pieces);

// Converts `paths` on up to `jobs` threads, a long file's pieces on several of them, and
// calls `report` for each, on the calling thread and in the order of `paths`, as soon as it
// and all earlier files are done. After the last
// input of a group of several, `sharedReport` (when set) says what their MPD file holds. A
// file's diagnostic lines are held while it converts and sent to `diagnostics` just before its
// report, so what comes out (the files written, the lines and their order) is the same for
// every number of jobs.
void ConvertAll(std::span<const std::string> paths, unsigned jobs, const DebugOutput& diagnostics,
                const ConversionReport& report, const SharedOutputReport& sharedReport = {});

}  // namespace sdf
