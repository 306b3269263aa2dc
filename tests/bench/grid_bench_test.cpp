#include "bench/grid_bench.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/topology.hpp"

namespace vantorel {
namespace {

TEST(PlaneShares, CoverEveryPlaneOnceInContiguousShares) {
  struct Case {
    std::uint64_t planes;
    std::uint32_t workers;
  };
  const Case cases[] = {{64, 1}, {64, 2}, {64, 3}, {64, 7}, {5, 8}, {1, 2}, {0, 3}, {10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.planes) + " planes, " + std::to_string(c.workers) + " workers");
    const std::vector<IndexRange> shares = plane_shares(c.planes, c.workers);
    ASSERT_EQ(shares.size(), c.workers == 0 ? 1u : c.workers);  // one share per worker
    std::uint64_t next = 0;
    std::uint64_t shortest = c.planes;
    std::uint64_t longest = 0;
    for (const IndexRange& share : shares) {
      EXPECT_EQ(share.begin, next);
      ASSERT_GE(share.end, share.begin);
      next = share.end;
      shortest = std::min(shortest, share.end - share.begin);
      longest = std::max(longest, share.end - share.begin);
    }
    EXPECT_EQ(next, c.planes);
    EXPECT_LE(longest - shortest, 1u);
  }
}

TEST(GridWorkload, CountsOnlyTheWorkOfEachMode) {
  struct Case {
    BenchMode mode;
    PrecisionType type;
    GridSize grid;
    GridWorkload expected;
  };
  const Case cases[] = {
      // mem: 2 operations an element, three grids once each.
      {BenchMode::Mem, PrecisionType::Float, {4, 5, 6}, {3, 480, 120, 240, 1440}},
      {BenchMode::Mem, PrecisionType::Double, {4, 5, 6}, {3, 960, 120, 240, 2880}},
      {BenchMode::Mem, PrecisionType::INT8, {4, 5, 6}, {3, 120, 120, 240, 360}},
      // FP4 planes of 9 codes take 5 bytes each.
      {BenchMode::Mem, PrecisionType::FP4, {3, 3, 2}, {3, 10, 18, 36, 30}},
      // stencil: interior points only, 8 operations each, source and destination once.
      {BenchMode::Stencil, PrecisionType::Float, {3, 3, 3}, {2, 108, 1, 8, 216}},
      {BenchMode::Stencil, PrecisionType::FP16, {10, 6, 5}, {2, 600, 96, 768, 1200}},
      {BenchMode::Stencil, PrecisionType::Float, {5, 5, 2}, {2, 200, 0, 0, 400}},
      // matmul3d: 2 n^3 a matrix, no traffic figure.
      {BenchMode::Matmul3D, PrecisionType::Float, {4, 4, 3}, {3, 192, 0, 384, 0}},
      {BenchMode::Matmul3D, PrecisionType::FP4, {3, 3, 1}, {3, 5, 0, 54, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(mode_name(c.mode) + " " + precision_name(c.type) + " " + c.grid.to_string());
    const GridWorkload w = grid_workload(c.mode, c.type, c.grid);
    EXPECT_EQ(w.grids, c.expected.grids);
    EXPECT_EQ(w.grid_bytes, c.expected.grid_bytes);
    EXPECT_EQ(w.points_per_sweep, c.expected.points_per_sweep);
    EXPECT_EQ(w.ops_per_sweep, c.expected.ops_per_sweep);
    EXPECT_EQ(w.bytes_per_sweep, c.expected.bytes_per_sweep);
  }
  // 2^21 cubed elements pass the option check but not the operation count.
  EXPECT_THROW(grid_workload(BenchMode::Matmul3D, PrecisionType::Float, {1u << 21, 1u << 21, 1}),
               std::overflow_error);
}

TEST(SweepsFor, WholeSweepsThatLastAtLeastTheTarget) {
  struct Case {
    double target;
    std::uint64_t sweeps;
    double seconds;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {1.0, 1, 0.3, 4},                     // 1.2 s, never 0.9
      {0.5, 10, 1.0, 5}, {0.6, 1, 2.0, 1},  // a sweep longer than the target is one sweep
      {0.5, 1, 0.5, 1},  {0.0, 8, 0.1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.target) + " " + std::to_string(c.seconds));
    EXPECT_EQ(sweeps_for(c.target, c.sweeps, c.seconds), c.expected);
  }
  EXPECT_GT(sweeps_for(1.0, 4, 0.0), 4u);  // a clock that did not move asks for more
}

// Every mode and type through the whole runner on a small grid with a short time: shape and
// consistency of the figures, not their size.
TEST(GridBenchmark, EveryModeAndTypeReportsConsistentFigures) {
  const BenchMode modes[] = {BenchMode::Mem, BenchMode::Stencil, BenchMode::Matmul3D};
  const PrecisionType types[] = {PrecisionType::Float, PrecisionType::Double, PrecisionType::FP64,
                                 PrecisionType::FP16,  PrecisionType::INT8,   PrecisionType::FP4};
  const CpuInfo cpu = detect_cpu_info();
  for (const std::uint32_t threads : {1u, 3u}) {
    for (const BenchMode mode : modes) {
      for (const PrecisionType type : types) {
        BenchConfig config;
        config.mode = mode;
        config.precision = type;
        config.threads = threads;
        config.repeats = 2;
        config.min_time = 0.004;
        // Three threads get more workers than planes: a single matrix, one interior plane.
        const bool few_planes = threads == 3;
        config.size = mode == BenchMode::Matmul3D
                          ? GridSize{24, 24, few_planes ? 1u : 5u}
                          : GridSize{19, 9, few_planes ? 3u : 5u};
        SCOPED_TRACE(mode_name(mode) + " " + precision_name(type) + " threads " +
                     std::to_string(threads));
        const GridRun run = run_grid_benchmark(mode, type, config, cpu);
        const BenchResult& r = run.result.result;
        const GridWorkload w = grid_workload(mode, type, config.size);
        EXPECT_EQ(run.result.mode, mode);
        EXPECT_EQ(run.result.type, type);
        ASSERT_EQ(r.times.size(), 2u);
        ASSERT_GE(r.iterations, 1u);
        EXPECT_EQ(run.facts.sweeps_per_repeat, r.iterations);
        EXPECT_EQ(r.total_flops, w.ops_per_sweep * r.iterations);
        EXPECT_EQ(run.facts.threads, threads);
        ASSERT_GT(r.time_avg, 0.0);
        EXPECT_LE(r.time_min, r.time_avg);
        EXPECT_DOUBLE_EQ(r.gflops_avg, static_cast<double>(r.total_flops) / r.time_avg / 1e9);
        EXPECT_DOUBLE_EQ(r.bandwidth_gbs, static_cast<double>(w.bytes_per_sweep) *
                                              static_cast<double>(r.iterations) / r.time_avg / 1e9);
        EXPECT_DOUBLE_EQ(r.mlups_avg, static_cast<double>(w.points_per_sweep) *
                                          static_cast<double>(r.iterations) / r.time_avg / 1e6);
      }
    }
  }
}

}  // namespace
}  // namespace vantorel
