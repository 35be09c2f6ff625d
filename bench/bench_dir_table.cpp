// Cost of building the tree for many files: n paths spread over 1,000 directories in two
// levels. The tree part alone (FindOrCreateDir) and the whole AddFileEntry with its open and
// size query of a real file. Time per file should stay flat as n doubles.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "archive/dir_table.h"
#include "builder/file_input.h"

namespace {

std::vector<std::string> MakePaths(std::size_t count) {
  std::vector<std::string> paths;
  paths.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t dir = i % 1000;
    paths.push_back("Group" + std::to_string(dir / 40) + "/Dir" + std::to_string(dir) + "/file" +
                    std::to_string(i) + ".dat");
  }
  return paths;
}

// One on-disk tree per size, made on first use and kept for the process.
const std::filesystem::path& TreeOnDisk(std::size_t count) {
  static std::map<std::size_t, std::filesystem::path> trees;
  auto& root = trees[count];
  if (root.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "sdf-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    for (const auto& path : MakePaths(count)) {
      std::filesystem::create_directories((root / path).parent_path());
      std::ofstream(root / path) << "x";
    }
    std::atexit([] {
      for (auto& [size, dir] : trees) std::filesystem::remove_all(dir);
    });
  }
  return root;
}

void BM_FindOrCreateDir(benchmark::State& state) {
  const auto paths = MakePaths(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    sdf::DirTable table;
    for (const auto& path : paths) benchmark::DoNotOptimize(table.FindOrCreateDir(path));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FindOrCreateDir)
    ->RangeMultiplier(2)
    ->Range(25000, 200000)
    ->Unit(benchmark::kMillisecond);

void BM_AddFileEntryAndSort(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto& root = TreeOnDisk(count);
  const auto paths = MakePaths(count);
  for (auto _ : state) {
    sdf::DirTable table;
    for (const auto& path : paths) {
      if (sdf::AddFileFromDisk(table, root, path)) state.SkipWithError("file refused");
    }
    table.SortDirEntries();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AddFileEntryAndSort)
    ->RangeMultiplier(2)
    ->Range(25000, 200000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
