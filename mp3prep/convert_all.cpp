#include "mp3prep/convert_all.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <numeric>
#include <system_error>
#include <vector>

#include "mp3prep/converter.h"
#include "platform/ordered_pipeline.h"
#include "platform/path_text.h"

namespace sdf {
namespace {

struct Outcome {
  bool converted = false;
  std::vector<std::string> diagnostics;
};

// Decoding time grows with the file, so the largest files start first: a large file taken up
// last would keep one thread busy while the others have nothing left to do.
std::vector<std::size_t> LargestFirst(std::span<const std::string> paths) {
  std::vector<std::uintmax_t> sizes;
  sizes.reserve(paths.size());
  for (const std::string& path : paths) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(PathFromUtf8(path), error);
    sizes.push_back(error ? 0 : size);
  }
  std::vector<std::size_t> order(paths.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  return order;
}

}  // namespace

unsigned DefaultJobCount() {
  return std::max(1u, std::thread::hardware_concurrency());
}

void ConvertAll(std::span<const std::string> paths, unsigned jobs, const DebugOutput& diagnostics,
                const ConversionReport& report) {
  const std::vector<std::size_t> startOrder =
      jobs > 1 ? LargestFirst(paths) : std::vector<std::size_t>();
  RunOrderedPipeline<Outcome>(
      paths.size(), jobs, std::numeric_limits<std::uint64_t>::max(),
      [](std::size_t) { return std::uint64_t{0}; },
      [&](std::size_t i, unsigned) {
        Outcome outcome;
        const DebugOutput held(
            [&outcome](std::string_view line) { outcome.diagnostics.emplace_back(line); });
        outcome.converted = ConvertFile(paths[i], held);
        return outcome;
      },
      [&](std::size_t i, Outcome&& outcome) {
        for (const std::string& line : outcome.diagnostics) diagnostics.Send(line);
        report(paths[i], outcome.converted);
      },
      startOrder);
}

}  // namespace sdf
