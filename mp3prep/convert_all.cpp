#include "mp3prep/convert_all.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <numeric>
#include <system_error>

#include "mp3prep/converter.h"
#include "mp3prep/mpd_file.h"
#include "platform/ascii.h"
#include "platform/ordered_pipeline.h"
#include "platform/path_text.h"

namespace sdf {
namespace {

struct Outcome {
  bool converted = false;
  std::vector<std::string> diagnostics;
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

// Decoding time grows with the file, so the groups with the most bytes start first: a large
// one taken up last would keep one thread busy while the others have nothing left to do.
std::vector<std::size_t> LargestFirst(std::span<const std::string> paths,
                                      const std::vector<std::vector<std::size_t>>& groups) {
  std::vector<std::uintmax_t> sizes;
  sizes.reserve(groups.size());
  for (const auto& group : groups) {
    std::uintmax_t total = 0;
    for (std::size_t input : group) {
      std::error_code error;
      const std::uintmax_t size = std::filesystem::file_size(PathFromUtf8(paths[input]), error);
      total += error ? 0 : size;
    }
    sizes.push_back(total);
  }
  std::vector<std::size_t> order(groups.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  return order;
}

SharedOutput DescribeSharedOutput(std::span<const std::string> paths,
                                  const std::vector<std::size_t>& group,
                                  const std::vector<Outcome>& outcomes) {
  SharedOutput shared;
  shared.outputPath = MpdOutputPath(paths[group.front()]).value_or(std::string());
  for (std::size_t input : group) {
    if (!outcomes[input].converted) continue;
    if (shared.holds) shared.replaced.push_back(*shared.holds);
    shared.holds = paths[input];
  }
  return shared;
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

void ConvertAll(std::span<const std::string> paths, unsigned jobs, const DebugOutput& diagnostics,
                const ConversionReport& report, const SharedOutputReport& sharedReport) {
  const std::vector<std::vector<std::size_t>> groups = GroupByOutput(paths);
  // The group whose last input each input is, to place the group's line behind it.
  std::vector<std::optional<std::size_t>> groupEndingAt(paths.size());
  for (std::size_t g = 0; g < groups.size(); ++g) groupEndingAt[groups[g].back()] = g;

  std::vector<Outcome> outcomes(paths.size());
  std::vector<bool> done(paths.size(), false);
  std::size_t nextToReport = 0;
  const std::vector<std::size_t> startOrder =
      jobs > 1 ? LargestFirst(paths, groups) : std::vector<std::size_t>();
  RunOrderedPipeline<std::vector<Outcome>>(
      groups.size(), jobs, std::numeric_limits<std::uint64_t>::max(),
      [](std::size_t) { return std::uint64_t{0}; },
      [&](std::size_t g, unsigned) {
        std::vector<Outcome> groupOutcomes;
        for (std::size_t input : groups[g]) {
          Outcome& outcome = groupOutcomes.emplace_back();
          const DebugOutput held(
              [&outcome](std::string_view line) { outcome.diagnostics.emplace_back(line); });
          outcome.converted = ConvertFile(paths[input], held);
        }
        return groupOutcomes;
      },
      // Groups arrive in the order of their first input, so every input before the first one
      // of a group still running has arrived: the report can go as far as that.
      [&](std::size_t g, std::vector<Outcome>&& groupOutcomes) {
        for (std::size_t k = 0; k < groups[g].size(); ++k) {
          outcomes[groups[g][k]] = std::move(groupOutcomes[k]);
          done[groups[g][k]] = true;
        }
        for (; nextToReport < paths.size() && done[nextToReport]; ++nextToReport) {
          Outcome& outcome = outcomes[nextToReport];
          for (const std::string& line : outcome.diagnostics) diagnostics.Send(line);
          outcome.diagnostics.clear();
          report(paths[nextToReport], outcome.converted);
          const auto endsGroup = groupEndingAt[nextToReport];
          if (endsGroup && groups[*endsGroup].size() > 1 && sharedReport) {
            sharedReport(DescribeSharedOutput(paths, groups[*endsGroup], outcomes));
          }
        }
      },
      startOrder);
}

}  // namespace sdf
