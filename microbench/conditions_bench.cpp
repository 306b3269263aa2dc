// What the measurement conditions cost a phase: the two readings of the processor counters
// and the process's CPU time, beside the shortest timed phase they bracket (one batch of the
// compute test's kernel; cache levels and element types run far longer).
#include <benchmark/benchmark.h>

#include "bench/kernels.hpp"
#include "exec/load_watch.hpp"
#include "platform/placement.hpp"
#include "platform/processor_load.hpp"

namespace vantorel {
namespace {

void BM_ReadLoadSnapshot(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_load_snapshot());
}
BENCHMARK(BM_ReadLoadSnapshot);

// Both readings and the shares of one phase over the usable processors.
void BM_LoadWatchPhase(benchmark::State& state) {
  const std::vector<std::uint32_t> processors = usable_processors();
  for (auto _ : state) {
    const LoadWatch watch(processors);
    benchmark::DoNotOptimize(watch.finish());
  }
}
BENCHMARK(BM_LoadWatchPhase);

// One batch of the scalar FP64 compute kernel, 1,000,000 iterations.
void BM_ComputeBatch(benchmark::State& state) {
  double scratch = 0.0;
  for (auto _ : state) benchmark::DoNotOptimize(compute_kernel(&scratch, 1'000'000));
}
BENCHMARK(BM_ComputeBatch)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantorel

BENCHMARK_MAIN();
