// Throughput of the archive scrambler over buffers from one cache line to beyond the caches.
#include <benchmark/benchmark.h>

#include <vector>

#include "archive/rolling_xor.h"

namespace {

void BM_ScrambleArchive(benchmark::State& state) {
  std::vector<std::byte> data(static_cast<std::size_t>(state.range(0)), std::byte{0x5A});
  for (auto _ : state) {
    // A second pass undoes the first, so the buffer alternates between two contents; the work
    // depends only on its length.
    sdf::ScrambleArchive(data);
    benchmark::DoNotOptimize(data.data());
    // Makes the compiler treat the stores as observed, so it cannot drop them.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ScrambleArchive)->Arg(64)->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20);

void BM_ScrambleMountedData(benchmark::State& state) {
  std::vector<std::byte> data(static_cast<std::size_t>(state.range(0)), std::byte{0x5A});
  for (auto _ : state) {
    // Offset 0x1234 starts the position at 0x34, so the first byte is XORed with 0x3C ^ 0x34 =
    // 0x08.
    sdf::ScrambleMountedData(data, 0x3C, 0x1234);
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ScrambleMountedData)->Arg(1 << 20);

}  // namespace
