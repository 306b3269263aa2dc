#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "app/config.hpp"
#include "bench/precision_types.hpp"
#include "platform/placement.hpp"
#include "platform/topology.hpp"

namespace vantorel {

class WorkerPool;

struct BenchResult {
  std::vector<double> times;
  double time_avg = 0.0;
  double time_min = 0.0;
  double time_stddev = 0.0;
  double gflops_avg = 0.0;
  double gflops_max = 0.0;
  double mlups_avg = 0.0;
  double bandwidth_gbs = 0.0;
  std::uint64_t total_flops = 0;
  std::uint64_t iterations = 0;
};

struct PrecisionResult {
  PrecisionType type = PrecisionType::Float;
  bool fp16_emulated = true;
  BenchResult result{};
  PrecisionInfo info{};
  BenchMode mode = BenchMode::Compute;
};

struct PrecisionComparison {
  std::vector<PrecisionResult> results;
  bool use_color = true;
};

PrecisionResult run_single_precision(PrecisionType type, const BenchConfig& config,
                                     const CpuInfo& cpu);
PrecisionComparison run_precision_comparison(const BenchConfig& config, const CpuInfo& cpu,
                                             bool progress);

}  // namespace vantorel
