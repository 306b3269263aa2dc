// The array modes' mem and stencil figures beside plain loops of the same work, in one
// process: the program's own runner against a plain -O3 -march=native loop over grids of
// the same size, on the same number of threads placed the same way, best repeat of each.
// The stencil is also held against its roofline, min(SIMD peak, triad bandwidth x its flops
// per byte), from the same process's compute kernel and mem run, and matmul3d against the
// SIMD peak of the same threads.
//
//   array_modes_bench [ROUNDS]   rounds of (program, plain) per case, default 3
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/sizing.hpp"
#include "bench/grid_bench.hpp"
#include "bench/kernels.hpp"
#include "exec/clock.hpp"
#include "exec/spin_barrier.hpp"
#include "exec/worker_pool.hpp"
#include "plain_loops.hpp"
#include "platform/cpu_features.hpp"
#include "platform/memory.hpp"
#include "platform/placement.hpp"
#include "platform/topology.hpp"

namespace {

using namespace vantorel;

// Placed in memory as the program places its grids (2 MiB blocks, its page offsets), so
// that both sides see the same 4K aliasing.
struct FloatGrid {
  FloatGrid(std::uint64_t n, std::size_t page_offset)
      : block(::operator new (n * sizeof(float) + page_offset, std::align_val_t{2 << 20})),
        data(reinterpret_cast<float*>(static_cast<char*>(block) + page_offset)) {
    advise_huge_pages(block, n * sizeof(float) + page_offset);
  }
  ~FloatGrid() { ::operator delete (block, std::align_val_t{2 << 20}); }
  void* block;
  float* data;
};

BenchConfig config_for(BenchMode mode, const GridSize& grid, std::uint32_t threads) {
  BenchConfig config;
  config.mode = mode;
  config.size = grid;
  config.threads = threads;
  config.repeats = 3;
  config.min_time = 0.9;
  return config;
}

// Plain loop over the same grids: `sweeps` sweeps per repeat, 3 repeats, best repeat's time.
double plain_seconds(BenchMode mode, const GridSize& grid, std::uint32_t threads,
                     std::uint64_t sweeps) {
  const PlacementPlan plan = build_placement_plan(config_for(mode, grid, threads));
  WorkerPool pool(threads, plan.core_ids);
  const std::uint64_t plane = grid.Nx * grid.Ny;
  const std::uint64_t n = plane * grid.Nz;
  FloatGrid a(n, 0), b(n, 2048), c(n, 1024);
  const std::vector<IndexRange> shares = plane_shares(grid.Nz, pool.worker_count());
  run_on_every_worker(pool, [&](std::uint32_t w) {
    for (std::uint64_t i = shares[w].begin * plane; i < shares[w].end * plane; ++i) {
      a.data[i] = 0.5f + static_cast<float>(i % 97) * 0.01f;
      b.data[i] = a.data[i];
      c.data[i] = a.data[i];
    }
  });
  std::vector<std::int64_t> starts(pool.worker_count()), ends(pool.worker_count());
  double best = 1e30;
  for (int repeat = -1; repeat < 3; ++repeat) {  // the first one warms up
    SpinBarrier sync(pool.worker_count());
    run_on_every_worker(pool, [&](std::uint32_t w) {
      starts[w] = clock_now_ns();
      const IndexRange s = shares[w];
      for (std::uint64_t sweep = 0; sweep < (repeat < 0 ? 1 : sweeps); ++sweep) {
        if (mode == BenchMode::Mem) {
          microbench::plain_triad(c.data + s.begin * plane, a.data + s.begin * plane,
                                  b.data + s.begin * plane, (s.end - s.begin) * plane, 1.5f, 0.5f);
        } else {
          const bool odd = sweep % 2 != 0;
          microbench::plain_stencil(odd ? a.data : b.data, odd ? b.data : a.data, grid.Nx, grid.Ny,
                                    grid.Nz, s.begin, s.end, 0.4f, 0.1f);
          sync.arrive_and_wait();
        }
      }
      ends[w] = clock_now_ns();
    });
    if (repeat >= 0) best = std::min(best, repeat_seconds(starts, ends));
  }
  return best;
}

// Best FP32 SIMD rate of the dispatched compute kernel on `threads` threads, GFLOPS.
double simd_peak_gflops(std::uint32_t threads) {
  const PlacementPlan plan = build_placement_plan(config_for(BenchMode::Mem, {}, threads));
  WorkerPool pool(threads, plan.core_ids);
  const ComputeF32Kernel kernel = RuntimeDispatcher::variant_for_level(kernel_selection().level);
  std::vector<std::int64_t> starts(threads), ends(threads);
  std::vector<float> sinks(threads * 16);
  double best = 0.0;
  for (int repeat = 0; repeat < 5; ++repeat) {
    std::vector<std::uint64_t> flops(threads);
    run_on_every_worker(pool, [&](std::uint32_t w) {
      starts[w] = clock_now_ns();
      flops[w] = kernel(&sinks[w * 16], 20'000'000);
      ends[w] = clock_now_ns();
    });
    double total = 0.0;
    for (const std::uint64_t f : flops) total += static_cast<double>(f);
    best = std::max(best, total / repeat_seconds(starts, ends) / 1e9);
  }
  return best;
}

struct Figures {
  double program = 0.0;
  double plain = 0.0;
  std::uint64_t sweeps = 0;
};

// Best-of-rounds rate (GB/s for mem, GFLOPS for stencil) of the program and the plain loop.
Figures compare(BenchMode mode, const GridSize& grid, std::uint32_t threads, int rounds,
                const CpuInfo& cpu) {
  Figures f;
  for (int round = 0; round < rounds; ++round) {
    const GridRun run =
        run_grid_benchmark(mode, PrecisionType::Float, config_for(mode, grid, threads), cpu);
    const BenchResult& r = run.result.result;
    const GridWorkload& w = run.facts.workload;
    const double sweeps = static_cast<double>(r.iterations);
    const double work = mode == BenchMode::Mem ? static_cast<double>(w.bytes_per_sweep)
                                               : static_cast<double>(w.ops_per_sweep);
    f.program = std::max(f.program, work * sweeps / r.time_min / 1e9);
    f.sweeps = r.iterations;
    const double plain = plain_seconds(mode, grid, threads, r.iterations);
    f.plain = std::max(f.plain, work * sweeps / plain / 1e9);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const CpuInfo cpu = detect_cpu_info();
  kernel_selection().refresh();
  const std::uint32_t all = static_cast<std::uint32_t>(usable_processors().size());
  const GridSize auto_grid =
      choose_auto_size(PrecisionType::Float, AutoSizeParams{0.5, 512, 125751501}).grid;
  const std::uint64_t l2 = cpu.cache.has_l2 && cpu.cache.l2 ? cpu.cache.l2 : 262144;
  std::printf("%-9s %-14s %7s %7s %12s %12s %7s\n", "mode", "grid", "threads", "sweeps", "program",
              "plain", "ratio");
  for (const std::uint32_t threads : {1u, all}) {
    // Three 64 x 64 float grids of planes that fill half of each thread's L2.
    const std::uint64_t planes =
        std::max<std::uint64_t>(threads, l2 / 2 * threads / (3 * 64 * 64 * 4));
    const GridSize l2_grid{64, 64, planes};
    for (const GridSize& grid : {auto_grid, l2_grid}) {
      const Figures f = compare(BenchMode::Mem, grid, threads, rounds, cpu);
      std::printf("%-9s %-14s %7u %7llu %7.1f GB/s %7.1f GB/s %7.3f\n", "mem",
                  grid.to_string().c_str(), threads, static_cast<unsigned long long>(f.sweeps),
                  f.program, f.plain, f.program / f.plain);
    }
    // matmul3d against the SIMD FP32 peak of the same threads (FP64: half of it).
    for (const PrecisionType type : {PrecisionType::Float, PrecisionType::Double}) {
      for (const GridSize& grid : {GridSize{256, 256, 256}, auto_grid}) {
        double best = 0.0;
        for (int round = 0; round < rounds; ++round) {
          BenchConfig config = config_for(BenchMode::Matmul3D, grid, threads);
          config.precision = type;
          const GridRun run = run_grid_benchmark(BenchMode::Matmul3D, type, config, cpu);
          best = std::max(best, run.result.result.gflops_max);
        }
        const double scale = type == PrecisionType::Float ? 1.0 : 2.0;
        const double peak = simd_peak_gflops(threads) / scale;
        std::printf("%-9s %-14s %7u %7s %7.1f GF/s %7.1f GF/s %7.3f  (%s, against the SIMD peak)\n",
                    "matmul3d", grid.to_string().c_str(), threads, "", best, peak, best / peak,
                    precision_name(type).c_str());
      }
    }
    const Figures s = compare(BenchMode::Stencil, auto_grid, threads, rounds, cpu);
    const Figures m = compare(BenchMode::Mem, auto_grid, threads, 1, cpu);
    const double peak = simd_peak_gflops(threads);
    // Float stencil: 8 flops per point against 8 bytes counted (read the source, write the
    // result), 12 moved by plain stores, which read each result line first.
    const double counted = std::min(peak, m.program * 8.0 / 8.0);
    const double moved = std::min(peak, m.program * 8.0 / 12.0);
    std::printf(
        "%-9s %-14s %7u %7llu %7.1f GF/s %7.1f GF/s %7.3f  roofline (peak %.1f, bw %.1f "
        "GB/s) at 8 B/point %.1f: %.3f, at 12 B/point %.1f: %.3f\n",
        "stencil", auto_grid.to_string().c_str(), threads,
        static_cast<unsigned long long>(s.sweeps), s.program, s.plain, s.program / s.plain, peak,
        m.program, counted, s.program / counted, moved, s.program / moved);
  }
  return 0;
}
