#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/cache_latency.hpp"
#include "core/measurement_conditions.hpp"
#include "platform/topology.hpp"

namespace vantorel {

class WorkerPool;

struct CacheLevelResult {
  std::int32_t level = 0;
  std::uint64_t data_size_bytes = 0;
  std::uint64_t cache_size_bytes = 0;
  double time_avg_sec = 0.0;
  double time_min_sec = 0.0;
  double bandwidth_gbs = 0.0;
  double gflops = 0.0;
  bool fits_in_cache = false;
  PhaseLoad load{};      // what others took of the pool's processors over the timed runs
  double spread = -1.0;  // repeat_spread of the timed runs
};

struct CacheBenchResult {
  std::vector<CacheLevelResult> levels;
  CacheInfo cache{};
  std::uint32_t threads = 0;
  bool warmup_performed = true;
  CacheLatencyResult latency{};  // load latency over the same four working sets
};

// What one level measures: array length and the cache it is compared with.
struct CacheLevelPlan {
  std::int32_t level = 0;
  std::uint64_t elements = 0;          // per array
  std::uint64_t cache_size_bytes = 0;  // effective size (defaults applied), 4 x L3 for RAM
  std::uint64_t data_size_bytes = 0;   // three float arrays together
  bool fits_in_cache = false;          // data <= 0.8 x cache
};

struct CacheSizing {
  std::uint64_t l1 = 0;  // effective sizes in bytes, defaults in place of zeros
  std::uint64_t l2 = 0;
  std::uint64_t l3 = 0;
  std::array<CacheLevelPlan, 4> levels{};  // L1, L2, L3, RAM
};

// Pure: the four levels' array sizes from the detected caches.
CacheSizing size_cache_levels(const CacheInfo& cache);

struct CacheKernelParams {
  float* c = nullptr;
  float alpha = 1.5f;
  const float* a = nullptr;
  float beta = 0.5f;
  const float* b = nullptr;
};

// c[i] = alpha * a[i] + beta * b[i] over [begin, end): two rounded products and a rounded
// sum. Eight floats at a time when the arrays do not overlap.
void cache_kernel(const CacheKernelParams& params, std::uint64_t begin, std::uint64_t end);

class CacheBenchmark {
 public:
  // threads 0 = every usable processor; repeats = timed runs per level.
  CacheBenchmark(std::uint32_t threads, std::uint32_t repeats);
  CacheBenchmark(std::uint32_t threads, std::uint32_t repeats, const CacheInfo& cache);
  ~CacheBenchmark();
  CacheBenchmark(const CacheBenchmark&) = delete;
  CacheBenchmark& operator=(const CacheBenchmark&) = delete;

  CacheLevelResult run_level(std::int32_t level);
  // cache_kernel over all n elements, split across the pool; every thread makes `passes`
  // passes over its own slice before the call returns.
  void run_kernel(const float* a, const float* b, float* c, std::uint64_t n,
                  std::uint64_t passes = 1);

  std::uint32_t threads = 0;
  std::uint32_t repeats = 0;
  CacheInfo cache{};
  CacheSizing sizing{};

 private:
  std::unique_ptr<WorkerPool> pool_;
};

CacheBenchResult run_cache_benchmark(std::uint32_t threads, std::uint32_t repeats);
// As above against a given cache description instead of the detected one.
CacheBenchResult run_cache_benchmark(std::uint32_t threads, std::uint32_t repeats,
                                     const CacheInfo& cache);

}  // namespace vantorel
