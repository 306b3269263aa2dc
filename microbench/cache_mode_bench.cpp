// The cache mode beside plain loops of the same work, in one process:
// - each bandwidth row (the program's CacheBenchmark::run_level) against a plain triad loop of
//   the same instruction set over arrays of the same size and page offsets, split the same way
//   over a pool of the same size pinned the same way, timed the same way (whole passes per
//   span of at least 10 ms, from the calling thread); best of rounds, taken alternately;
// - the latency chain (chase_chain) against a plain pointer-chase loop over the same
//   permutation on the same pinned thread, spans of 2 ms in thread CPU time, alternately,
//   best of 20 x rounds; with cycles per load from a dependent-add clock.
//
//   cache_mode_bench [ROUNDS]   rounds per case, default 5
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "bench/cache_bench.hpp"
#include "bench/cache_latency.hpp"
#include "cache_plain_loops.hpp"
#include "cycle_clock.hpp"
#include "exec/clock.hpp"
#include "exec/core_clock.hpp"
#include "exec/worker_pool.hpp"
#include "platform/placement.hpp"
#include "platform/topology.hpp"

namespace {

using namespace vantorel;

constexpr double kMinSpanSec = 0.01;
constexpr double kMinChainSpanSec = 0.002;

struct PageBlock {
  PageBlock(std::uint64_t bytes, std::size_t offset)
      : block(::operator new (bytes + offset, std::align_val_t{4096})),
        data(static_cast<char*>(block) + offset) {}
  ~PageBlock() { ::operator delete (block, std::align_val_t{4096}); }
  void* block;
  char* data;
};

// The program's row over the same working set, written as a plain loop: GB/s of the best
// repeat.
using TriadLoop = void (*)(float* c, const float* a, const float* b, std::uint64_t count);

void plain_loop(float* c, const float* a, const float* b, std::uint64_t count) {
  microbench::plain_cache_triad(c, a, b, count, 1.5f, 0.5f);
}

// The program's kernel in this harness: tells a slower kernel from a slower harness.
void program_kernel(float* c, const float* a, const float* b, std::uint64_t count) {
  cache_kernel(CacheKernelParams{c, 1.5f, a, 0.5f, b}, 0, count);
}

double plain_row_gbs(const CacheLevelPlan& plan, std::uint32_t threads, int repeats,
                     TriadLoop loop) {
  WorkerPool pool(threads);
  const std::uint64_t n = plan.elements;
  // The program's page offsets: A at 0, B at 1 KiB, C at 2 KiB into a page.
  PageBlock ba(n * 4, 0), bb(n * 4, 1024), bc(n * 4, 2048);
  auto* a = reinterpret_cast<float*>(ba.data);
  auto* b = reinterpret_cast<float*>(bb.data);
  auto* c = reinterpret_cast<float*>(bc.data);
  for (std::uint64_t i = 0; i < n; ++i) {
    const double f = static_cast<double>(i % 100) * 0.01;
    a[i] = static_cast<float>(1.0 + f);
    b[i] = static_cast<float>(2.0 - f);
    c[i] = 0.0f;
  }
  const std::vector<IndexRange> slices = pool.split_range(n);
  const auto run = [&](std::uint64_t passes) {
    const std::int64_t t0 = clock_now_ns();
    run_on_every_worker(pool, [&](std::uint32_t w) {
      if (w >= slices.size()) return;
      const IndexRange s = slices[w];
      for (std::uint64_t p = 0; p < passes; ++p) {
        loop(c + s.begin, a + s.begin, b + s.begin, s.end - s.begin);
      }
    });
    return elapsed_seconds(t0, clock_now_ns()) / static_cast<double>(passes);
  };
  run(2);
  std::uint64_t passes = 1;
  while (run(passes) * static_cast<double>(passes) < kMinSpanSec) passes *= 2;
  double best = std::numeric_limits<double>::infinity();
  for (int r = 0; r < repeats; ++r) best = std::min(best, run(passes));
  return static_cast<double>(plan.data_size_bytes) / best / 1e9;
}

double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// In this thread's CPU time: a span in which another task took the processor is not
// stretched by it, so short spans taken alternately compare the two loops on a busy machine.
double timed(const void*& p, std::uint64_t steps, bool plain) {
  const double t0 = thread_seconds();
  p = plain ? microbench::plain_chase(p, steps) : chase_chain(p, steps);
  return thread_seconds() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const CacheInfo cache = detect_cache_info();
  const std::uint32_t threads = static_cast<std::uint32_t>(usable_processors().size());
  const CacheSizing sizing = size_cache_levels(cache);

  std::printf("bandwidth rows, best of %d rounds; 'kernel here': the program's kernel in the "
              "plain loop's harness\n",
              rounds);
  std::printf("%-5s %7s %10s %14s %14s %14s %7s\n", "level", "threads", "working", "program",
              "kernel here", "plain", "ratio");
  for (const std::uint32_t t : {threads, 1u}) {
    for (const std::int32_t level : {0, 1}) {
      const CacheLevelPlan& plan = sizing.levels[static_cast<std::size_t>(level)];
      double program = 0.0, here = 0.0, plain = 0.0;
      for (int round = 0; round < rounds; ++round) {
        {
          CacheBenchmark bench(t, 5, cache);
          program = std::max(program, bench.run_level(level).bandwidth_gbs);
        }
        here = std::max(here, plain_row_gbs(plan, t, 5, program_kernel));
        plain = std::max(plain, plain_row_gbs(plan, t, 5, plain_loop));
      }
      std::printf("%-5s %7u %7llu KB %9.1f GB/s %9.1f GB/s %9.1f GB/s %7.3f\n",
                  level == 0 ? "L1" : "L2", t,
                  static_cast<unsigned long long>(plan.data_size_bytes / 1024), program, here,
                  plain, program / plain);
    }
    if (threads == 1) break;
  }

  pin_current_thread(usable_processors().front());
  const double hz = microbench::core_hz();
  std::printf(
      "\nload latency, one thread pinned to processor %u, core clock %.0f MHz "
      "(dependent adds)\n",
      usable_processors().front(), hz / 1e6);
  std::printf("%-5s %10s %12s %12s %7s %14s\n", "chain", "working", "program", "plain", "ratio",
              "program cycles");
  const std::pair<const char*, std::uint64_t> sets[] = {
      {"L1", sizing.levels[0].data_size_bytes},
      {"L2", sizing.levels[1].data_size_bytes},
      {"mem", std::uint64_t{64} << 20},
  };
  for (const auto& [name, bytes] : sets) {
    const std::uint64_t lines = bytes / kChainLineBytes;
    PageBlock buffer(lines * kChainLineBytes, 0);
    write_chain(buffer.data, line_cycle(lines, 0, static_cast<std::uint64_t>(clock_now_ns())));
    const void* p = buffer.data;
    timed(p, std::min<std::uint64_t>(lines, 1 << 21), false);
    std::uint64_t steps = 4096;
    while (timed(p, steps, false) < kMinChainSpanSec) steps *= 2;
    double program = 1e30, plain = 1e30;
    for (int round = 0; round < rounds * 20; ++round) {
      program = std::min(program, timed(p, steps, false) / static_cast<double>(steps));
      plain = std::min(plain, timed(p, steps, true) / static_cast<double>(steps));
    }
    std::printf("%-5s %7llu KB %9.2f ns %9.2f ns %7.3f %14.2f\n", name,
                static_cast<unsigned long long>(bytes / 1024), program * 1e9, plain * 1e9,
                plain / program, program * hz);
    volatile const void* sink = p;
    (void)sink;
  }
  return 0;
}
