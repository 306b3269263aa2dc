#pragma once
#include <cstdint>
#include <vector>

#include "bench/precision_bench.hpp"
#include "core/run_config.hpp"
#include "exec/worker_pool.hpp"
#include "platform/topology.hpp"

namespace vantorel {

// What one sweep of an array mode does over its grid. Pure values of the mode, the type and
// the grid:
// - mem: dst = alpha * a + beta * b over every element of three grids; 2 operations an
//   element (the triad count); bytes are the three grids once each (no write-allocate).
// - stencil: the seven-point update of every interior point from the source grid into the
//   destination grid, which swap after each sweep; 8 operations a point (6 adds, 2
//   multiplies); bytes are the two grids once each.
// - matmul3d: C_k = A_k x B_k for each of the nz square nx x nx matrices; 2 nx^3 operations
//   a matrix; no bandwidth or update figure.
struct GridWorkload {
  std::uint64_t grids = 0;             // grids allocated
  std::uint64_t grid_bytes = 0;        // bytes of one grid as stored
  std::uint64_t points_per_sweep = 0;  // elements or points updated (0 for matmul3d)
  std::uint64_t ops_per_sweep = 0;
  std::uint64_t bytes_per_sweep = 0;  // counted traffic (0 for matmul3d)
};
// Throws std::overflow_error when the grid's byte or operation count does not fit.
GridWorkload grid_workload(BenchMode mode, PrecisionType type, const GridSize& grid);

// Bytes of one grid of `type` as the array modes store it (FP4: every plane on a whole byte).
std::uint64_t grid_bytes(PrecisionType type, const GridSize& grid);

// Contiguous shares of `planes` planes for `workers` workers: exactly `workers` ranges (some
// empty when there are fewer planes), the first planes mod workers one plane longer. Pure.
std::vector<IndexRange> plane_shares(std::uint64_t planes, std::uint32_t workers);

// Whole sweeps per repeat so that a repeat of sweeps lasting `seconds` each takes at least
// `target_sec`: at least 1, capped at 2^40. Pure.
std::uint64_t sweeps_for(double target_sec, std::uint64_t sweeps, double seconds);

// What the run measured, for the machine-readable report.
struct GridRunFacts {
  BenchMode mode = BenchMode::Mem;
  GridSize grid{};
  PrecisionType type = PrecisionType::Float;
  std::uint32_t threads = 0;
  GridWorkload workload{};
  std::uint64_t sweeps_per_repeat = 0;
  bool streaming_stores = false;  // results written past the caches
  bool huge_pages = false;        // the kernel accepted the huge-page advice for the grids
  const char* kernel = "";        // "avx2", "avx512" or "scalar" for matmul3d; else "avx2"
};

struct GridRun {
  PrecisionResult result;
  GridRunFacts facts;
};

// Measures one array mode in one element type over config.size on the configuration's
// threads (placed as the precision runner places them): a warm-up sweep, then `repeats`
// repeats of the same whole number of sweeps, each lasting at least min_time / repeats.
// The result's `mode` is the mode measured; `iterations` is the sweeps of one repeat. Grid
// memory that cannot be had throws std::bad_alloc before anything is timed.
GridRun run_grid_benchmark(BenchMode mode, PrecisionType type, const BenchConfig& config,
                           const CpuInfo& cpu);

}  // namespace vantorel
