#include "mp3prep/convert_all.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <system_error>

#include "mp3prep/converter.h"
#include "mp3prep/mpd_file.h"
#include "mp3prep/piece_measure.h"
#include "platform/ascii.h"
#include "platform/file.h"
#include "platform/ordered_pipeline.h"
#include "platform/path_text.h"

namespace sdf {
namespace {

struct Outcome {
  Conversion result;
  std::vector<std::string> diagnostics;
};

// A file measured in pieces on several threads (piece_measure.h). Its first item to start
// plans the cut; each piece counts its frames while one more item copies the MP3 bytes into
// the new MPD file; the last one to finish puts the playing time in front and the file in
// place.
struct SplitFile {
  std::size_t input = 0;
  std::size_t items = 0;  // pieces as planned from the file's size: an upper bound; item
                          // number `items` is the copy
  std::uint64_t bytes = 0;
  std::once_flag planned;
  PiecePlan plan;  // fewer than two pieces: the first item converts the file whole
  std::mutex mutex;
  std::vector<std::optional<PieceTally>> tallies;
  std::vector<std::vector<std::string>> lines;  // each piece's diagnostics
  std::optional<Outcome> whole;
  std::optional<MpdFileWriter> writer;
  std::vector<std::string> writerLines;
  std::size_t finished = 0;
  bool outOfMemory = false;  // a piece or the copy ran out of memory, so the file fails
  std::optional<Problem> writeProblem;  // why the copy could not be begun or finished
};

// One work item: a whole group of inputs that share an MPD file, or one piece of a file.
struct WorkItem {
  std::size_t group = 0;
  SplitFile* file = nullptr;  // set for a piece
  std::size_t piece = 0;
  std::uint64_t bytes = 0;  // what it decodes, roughly, to start the largest first
};

// The key under which two outputs are one file: the path itself, or without regard to case
// where the file system ignores it.
std::string OutputKey(const std::string& outputPath) {
#ifdef _WIN32
  return ToUpperAscii(outputPath);
#else
  return outputPath;
#endif
}

std::uint64_t FileBytes(const std::string& path) {
  std::error_code error;
  return RegularFileSize(PathFromUtf8(path), error).value_or(0);
}

// Decoding time grows with the bytes, so the items with the most start first: a large one
// taken up last would keep one thread busy while the others have nothing left to do.
std::vector<std::size_t> LargestFirst(const std::vector<WorkItem>& items) {
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return items[a].bytes > items[b].bytes;
  });
  return order;
}

SharedOutput DescribeSharedOutput(std::span<const std::string> paths,
                                  const std::vector<std::size_t>& group,
                                  const std::vector<Outcome>& outcomes) {
  SharedOutput shared;
  shared.outputPath = MpdOutputPath(paths[group.front()]).value_or(std::string());
  for (std::size_t input : group) {
    if (!outcomes[input].result.converted) continue;
    if (shared.holds) shared.replaced.push_back(*shared.holds);
    shared.holds = paths[input];
  }
  return shared;
}

DebugOutput HoldInto(std::vector<std::string>& lines) {
  return DebugOutput([&lines](std::string_view line) { lines.emplace_back(line); });
}

// Runs one piece of `file`; the outcome of the file when this was its last piece to finish.
std::optional<Outcome> RunPiece(const std::string& path, SplitFile& file, std::size_t piece) {
  std::call_once(file.planned, [&] {
    // Pieces of one length: the last one is shorter only by the file's tags, and half the aim
    // is the floor that keeps a large tag from leaving a sliver.
    const std::uint64_t aim = PieceBytes(file.bytes, file.items);
    file.plan = PlanPieces(path, {aim / 2, kMinPieceFrames, aim});
    // Never more pieces than items to run them: the last ones are merged.
    if (file.plan.pieces.size() > file.items) {
      file.plan.pieces[file.items - 1].countTo = file.plan.pieces.back().countTo;
      file.plan.pieces.resize(file.items);
    }
    file.tallies.resize(file.plan.pieces.size());
    file.lines.resize(file.plan.pieces.size());
  });
  const bool split = file.plan.pieces.size() > 1;
  const bool copies = split && piece == file.items;
  const bool measures = split && piece < file.plan.pieces.size();
  std::optional<Outcome> whole;
  std::optional<PieceTally> tally;
  std::optional<MpdFileWriter> writer;
  std::vector<std::string> lines;
  bool outOfMemory = false;
  std::optional<Problem> writeProblem;
  if (!split && piece == 0) {
    whole.emplace();
    whole->result = Convert(path, HoldInto(whole->diagnostics));
  } else {
    // A part of the file's conversion, under the same guard as a whole one: the item still
    // finishes, so that the file fails by name rather than never ending.
    outOfMemory = !RunConversionGuarded([&] {
      if (copies) {
        // The writer keeps its sink for Finish, which runs after this item has returned: the
        // lines go to the file's own list, which no other item touches before the last one.
        auto begun = MpdFileWriter::Begin(path, HoldInto(file.writerLines));
        if (begun.writer) {
          writer.emplace(std::move(*begun.writer));
        } else {
          writeProblem = std::move(begun.problem);
        }
      } else if (measures) {
        tally = MeasurePiece(path, file.plan, piece, HoldInto(lines));
      }
    });
    if (outOfMemory) {
      writer.reset();  // removes its temporary file
      tally.reset();
    }
  }

  std::lock_guard lock(file.mutex);
  if (outOfMemory) file.outOfMemory = true;
  if (whole) file.whole = std::move(whole);
  if (copies) {
    if (writer) file.writer.emplace(std::move(*writer));
    file.writeProblem = std::move(writeProblem);
  } else if (measures) {
    file.tallies[piece] = std::move(tally);
    file.lines[piece] = std::move(lines);
  }
  if (++file.finished < file.items + 1) return std::nullopt;
  if (!split) return std::move(file.whole);
  // The pieces' lines in stream order, as one decoder would have sent them, then what one
  // conversion says after its measurement.
  Outcome outcome;
  for (auto& pieceLines : file.lines) {
    for (auto& line : pieceLines) outcome.diagnostics.push_back(std::move(line));
  }
  const DebugOutput held = HoldInto(outcome.diagnostics);
  if (file.outOfMemory) {
    file.writer.reset();  // removes the copy
    outcome.result = {false, std::nullopt, std::string(kOutOfMemory)};
    return outcome;
  }
  const auto seconds = PlayingTimeOfPieces(file.tallies);
  if (!seconds) {
    file.writer.reset();  // removes the copy
    const bool pieceFailed = std::any_of(file.tallies.begin(), file.tallies.end(),
                                         [](const auto& tally) { return !tally; });
    outcome.result = FinishConversion(
        path, {std::nullopt, std::string(pieceFailed ? kDecodingStopped : kNoAudio)}, held);
    return outcome;
  }
  outcome.result.seconds = seconds;
  if (file.writer) file.writeProblem = file.writer->Finish(*seconds);
  outcome.result.converted = file.writer.has_value() && !file.writeProblem;
  if (file.writeProblem) outcome.result.failure = WriteFailureReason(path, *file.writeProblem);
  for (auto& line : file.writerLines) outcome.diagnostics.push_back(std::move(line));
  return outcome;
}

}  // namespace

std::vector<std::vector<std::size_t>> GroupByOutput(std::span<const std::string> paths) {
  std::vector<std::vector<std::size_t>> groups;
  std::map<std::string, std::size_t> groupOfOutput;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto output = MpdOutputPath(paths[i]);
    if (!output) {
      groups.push_back({i});
      continue;
    }
    const auto [where, isNew] = groupOfOutput.try_emplace(OutputKey(*output), groups.size());
    if (isNew) groups.emplace_back();
    groups[where->second].push_back(i);
  }
  return groups;
}

unsigned DefaultJobCount() {
  return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t PieceCount(std::uint64_t fileBytes, std::uint64_t allBytes, unsigned jobs) {
  if (jobs <= 1) return 1;
  // A few pieces per thread over the whole batch, so that the largest-first start order
  // leaves no thread idle at the end; none so small that its warm-up frames would show.
  const std::uint64_t pieceBytes =
      std::max<std::uint64_t>(kMinPieceBytes, allBytes / (std::uint64_t{jobs} * kPiecesPerJob));
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, fileBytes / pieceBytes));
}

std::uint64_t PieceBytes(std::uint64_t fileBytes, std::size_t pieces) {
  return pieces <= 1 ? fileBytes : std::max<std::uint64_t>(kMinPieceBytes, fileBytes / pieces);
}

void ConvertAll(std::span<const std::string> paths, unsigned jobs, const DebugOutput& diagnostics,
                const ConversionReport& report, const SharedOutputReport& sharedReport) {
  const std::vector<std::vector<std::size_t>> groups = GroupByOutput(paths);
  // The group whose last input each input is, to place the group's line behind it.
  std::vector<std::optional<std::size_t>> groupEndingAt(paths.size());
  for (std::size_t g = 0; g < groups.size(); ++g) groupEndingAt[groups[g].back()] = g;

  // A group of several inputs converts them one after another, in listing order, so that
  // their one MPD file ends up as with one job; a file of its own may be cut into pieces.
  std::vector<std::uint64_t> groupBytes(groups.size(), 0);
  std::uint64_t allBytes = 0;
  if (jobs > 1) {
    for (std::size_t g = 0; g < groups.size(); ++g) {
      for (std::size_t input : groups[g]) groupBytes[g] += FileBytes(paths[input]);
      allBytes += groupBytes[g];
    }
  }
  std::deque<SplitFile> splitFiles;
  std::vector<WorkItem> items;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::size_t pieces =
        groups[g].size() == 1 ? PieceCount(groupBytes[g], allBytes, jobs) : 1;
    if (pieces <= 1) {
      items.push_back({g, nullptr, 0, groupBytes[g]});
      continue;
    }
    SplitFile& file = splitFiles.emplace_back();
    file.input = groups[g].front();
    file.items = pieces;
    file.bytes = groupBytes[g];
    // The copy starts among the first: it is as long as a few pieces, and ends in a flush.
    items.push_back({g, &file, pieces, file.bytes});
    for (std::size_t p = 0; p < pieces; ++p) items.push_back({g, &file, p, file.bytes / pieces});
  }

  std::vector<Outcome> outcomes(paths.size());
  std::vector<bool> done(paths.size(), false);
  std::size_t nextToReport = 0;
  const std::vector<std::size_t> startOrder =
      jobs > 1 ? LargestFirst(items) : std::vector<std::size_t>();
  RunOrderedPipeline<std::vector<Outcome>>(
      items.size(), jobs, std::numeric_limits<std::uint64_t>::max(),
      [](std::size_t) { return std::uint64_t{0}; },
      [&](std::size_t i, unsigned) {
        const WorkItem& item = items[i];
        std::vector<Outcome> itemOutcomes;
        if (item.file) {
          if (auto outcome = RunPiece(paths[item.file->input], *item.file, item.piece)) {
            itemOutcomes.push_back(std::move(*outcome));
          }
          return itemOutcomes;
        }
        for (std::size_t input : groups[item.group]) {
          Outcome& outcome = itemOutcomes.emplace_back();
          outcome.result = Convert(paths[input], HoldInto(outcome.diagnostics));
        }
        return itemOutcomes;
      },
      // Items arrive in listing order (a group's by its first input, a file's pieces
      // together), so every input before the first one still running has arrived: the report
      // can go as far as that.
      [&](std::size_t i, std::vector<Outcome>&& itemOutcomes) {
        const WorkItem& item = items[i];
        if (item.file) {
          // Only the piece that finished the file carries its outcome.
          if (!itemOutcomes.empty()) {
            outcomes[item.file->input] = std::move(itemOutcomes.front());
            done[item.file->input] = true;
          }
        } else {
          for (std::size_t k = 0; k < groups[item.group].size(); ++k) {
            outcomes[groups[item.group][k]] = std::move(itemOutcomes[k]);
            done[groups[item.group][k]] = true;
          }
        }
        for (; nextToReport < paths.size() && done[nextToReport]; ++nextToReport) {
          Outcome& outcome = outcomes[nextToReport];
          for (const std::string& line : outcome.diagnostics) diagnostics.Send(line);
          outcome.diagnostics.clear();
          report(paths[nextToReport], outcome.result);
          const auto endsGroup = groupEndingAt[nextToReport];
          if (endsGroup && groups[*endsGroup].size() > 1 && sharedReport) {
            sharedReport(DescribeSharedOutput(paths, groups[*endsGroup], outcomes));
          }
        }
      },
      startOrder);
}

}  // namespace sdf
