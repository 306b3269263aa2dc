#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/precision_types.hpp"
#include "core/measurement_conditions.hpp"
#include "core/run_config.hpp"
#include "platform/placement.hpp"
#include "platform/topology.hpp"

namespace vantorel {

class WorkerPool;
class ProgressPhase;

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
  // What other work and the hypervisor took of the measuring processors over the repeats.
  PhaseLoad load{};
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

// Bytes of each of the two arrays, whatever the element type.
inline constexpr std::uint64_t kPrecisionArrayBytes = 131072;
// Passes per timed kernel call.
inline constexpr std::uint64_t kPrecisionPasses = 5000;

// 15-bit linear congruential generator: state starts at 1, each draw sets
// state = state * 214013 + 2531011 (mod 2^32) and returns (state >> 16) & 0x7FFF.
struct Random15 {
  std::uint32_t state = 1;
  std::uint32_t next();
};

// The one generator of the process, never reseeded: the values a type is filled with
// depend on the types filled before it. Main thread only.
Random15& process_random15();

// Seconds from the earliest start to the latest end of one repeat's calls (clock_now_ns
// readings, one pair per thread). Pure.
double repeat_seconds(const std::vector<std::int64_t>& starts_ns,
                      const std::vector<std::int64_t>& ends_ns);

// Element count of one 128 KiB array of `type`; 0 for a value outside the element types.
std::uint64_t precision_element_count(PrecisionType type);

class PrecisionBenchmark {
 public:
  PrecisionBenchmark(const BenchConfig& config, const CpuInfo& cpu);
  ~PrecisionBenchmark();
  PrecisionBenchmark(const PrecisionBenchmark&) = delete;
  PrecisionBenchmark& operator=(const PrecisionBenchmark&) = delete;

  PrecisionResult run(PrecisionType type);
  // As run(type), with another pass count per timed call; element counts stay fixed.
  // Lets tests exercise the whole path without the full measurement.
  PrecisionResult run(PrecisionType type, std::uint64_t passes);

  // One timed kernel call per worker per repeat on the shared arrays a and b.
  using KernelF32 = float (*)(const float*, const float*, std::uint64_t, std::uint64_t);
  using KernelF64 = double (*)(const double*, const double*, std::uint64_t, std::uint64_t);
  using KernelF16 = float (*)(const std::uint16_t*, const std::uint16_t*, std::uint64_t,
                              std::uint64_t);
  using KernelI8 = std::int64_t (*)(const std::int8_t*, const std::int8_t*, std::uint64_t,
                                    std::uint64_t);
  using KernelFp4 = float (*)(const Fp4Array&, const Fp4Array&, std::uint64_t, std::uint64_t);
  BenchResult measure(KernelF32 kernel, const float* a, const float* b, std::uint64_t count,
                      std::uint64_t passes, std::uint64_t ops_per_element);
  BenchResult measure(KernelF64 kernel, const double* a, const double* b, std::uint64_t count,
                      std::uint64_t passes, std::uint64_t ops_per_element);
  BenchResult measure(KernelF16 kernel, const std::uint16_t* a, const std::uint16_t* b,
                      std::uint64_t count, std::uint64_t passes, std::uint64_t ops_per_element);
  BenchResult measure(KernelI8 kernel, const std::int8_t* a, const std::int8_t* b,
                      std::uint64_t count, std::uint64_t passes, std::uint64_t ops_per_element);
  BenchResult measure(KernelFp4 kernel, const Fp4Array& a, const Fp4Array& b, std::uint64_t count,
                      std::uint64_t passes, std::uint64_t ops_per_element);

  std::uint32_t worker_count() const;

  BenchConfig config;
  CpuInfo cpu;
  PlacementPlan plan;

 private:
  template <class Call>
  BenchResult measure_calls(const Call& call, std::uint64_t count, std::uint64_t passes,
                            std::uint64_t ops_per_element);

  std::unique_ptr<WorkerPool> pool_;
  ProgressPhase* progress_ = nullptr;  // the running type's progress line, during run()
};

PrecisionResult run_single_precision(PrecisionType type, const BenchConfig& config,
                                     const CpuInfo& cpu);
PrecisionComparison run_precision_comparison(const BenchConfig& config, const CpuInfo& cpu,
                                             bool progress);
// As above with another pass count per timed call (tests).
PrecisionComparison run_precision_comparison(const BenchConfig& config, const CpuInfo& cpu,
                                             bool progress, std::uint64_t passes);

}  // namespace vantorel
