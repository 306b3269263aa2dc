// Dispatch latency of the worker pool: a submit + wait_all round trip of empty tasks, and
// the cost of building and tearing down a pool.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "exec/worker_pool.hpp"

namespace vantorel {
namespace {

// One empty task per worker, then wait for all of them.
void BM_round_trip(benchmark::State& state) {
  const auto workers = static_cast<std::uint32_t>(state.range(0));
  WorkerPool pool(workers);
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < workers; ++i) pool.submit([] {});
    pool.wait_all();
  }
}
BENCHMARK(BM_round_trip)->Arg(1)->Arg(2)->UseRealTime();

// The runners' pattern: W ranges, W - 1 of them through the pool, the last on the caller.
void BM_batch_with_caller_range(benchmark::State& state) {
  const auto workers = static_cast<std::uint32_t>(state.range(0));
  WorkerPool pool(workers);
  for (auto _ : state) {
    for (std::uint32_t i = 0; i + 1 < workers; ++i) pool.submit([] {});
    benchmark::ClobberMemory();
    pool.wait_all();
  }
}
BENCHMARK(BM_batch_with_caller_range)->Arg(2)->UseRealTime();

void BM_create_destroy(benchmark::State& state) {
  const auto workers = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    WorkerPool pool(workers);
    benchmark::DoNotOptimize(pool.worker_count());
  }
}
BENCHMARK(BM_create_destroy)->Arg(1)->Arg(2)->UseRealTime();

}  // namespace
}  // namespace vantorel

BENCHMARK_MAIN();
