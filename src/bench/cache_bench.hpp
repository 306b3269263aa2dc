#pragma once
#include <cstdint>
#include <vector>

#include "platform/topology.hpp"

namespace vantorel {

struct CacheLevelResult {
  std::int32_t level = 0;
  std::uint64_t data_size_bytes = 0;
  std::uint64_t cache_size_bytes = 0;
  double time_avg_sec = 0.0;
  double time_min_sec = 0.0;
  double bandwidth_gbs = 0.0;
  double gflops = 0.0;
  bool fits_in_cache = false;
};

struct CacheBenchResult {
  std::vector<CacheLevelResult> levels;
  CacheInfo cache{};
  std::uint32_t threads = 0;
  bool warmup_performed = true;
};

CacheBenchResult run_cache_benchmark(std::uint32_t threads, std::uint32_t repeats);

}  // namespace vantorel
