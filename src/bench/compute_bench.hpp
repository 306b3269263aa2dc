#pragma once
#include <cstdint>
#include <string>

#include "platform/cpu_features.hpp"
#include "platform/frequency.hpp"
#include "platform/placement.hpp"

namespace vantorel {

struct ComputeTestResult {
  std::string name;
  std::string type;
  std::uint32_t threads = 0;
  double time_sec = 0.0;
  double gflops = 0.0;
  std::uint64_t total_flops = 0;
  std::uint64_t iterations = 0;
};

struct ComputeResult {
  ComputeTestResult single_core{};
  ComputeTestResult all_cores{};
  ComputeTestResult simd_single{};
  ComputeTestResult simd_multi{};
  bool simd_available = false;
  double mt_speedup = 0.0;
  std::int32_t st_score = 0;
  std::int32_t mt_score = 0;
  std::int32_t overall_score = 0;
  std::string architecture;
  std::string simd_level;
  std::uint32_t physical_cores = 0;
  std::uint32_t logical_cores = 0;
  double warmup_seconds = 0.0;
  double test_duration_sec = 0.0;
  FrequencyStats frequency{};
};

// The FP32 kernel the SIMD tests run: the dispatcher's, or the scalar form when
// --force-scalar made Scalar the active level (the rows then name "Scalar").
ComputeF32Kernel simd_test_kernel();

ComputeResult run_compute_benchmark(const ComputeThreadSetup& setup, double warmup_sec,
                                    double duration_sec);
ComputeTestResult run_scalar_fp64_test(const ComputeThreadSetup& setup, std::uint32_t threads,
                                       double duration_sec, bool pin);
ComputeTestResult run_simd_fp32_test(const ComputeThreadSetup& setup, std::uint32_t threads,
                                     double duration_sec);

struct ComputeScores {
  double mt_speedup = 0.0;
  std::int32_t st_score = 0;
  std::int32_t mt_score = 0;
  std::int32_t overall_score = 0;
};

// Scores from the two scalar FP64 rates: 100 x GFLOPS truncated toward zero, overall
// 0.7 x multi + 0.3 x single truncated; speedup 0 unless the single-core rate is positive.
// Pure.
ComputeScores compute_scores(double single_core_gflops, double all_cores_gflops);

struct ComputeCoreCounts {
  std::uint32_t physical_cores = 0;
  std::uint32_t logical_cores = 0;
};

// Core counts of the measured set: the set-up's processor list when a socket was chosen,
// else the whole machine (queried here).
ComputeCoreCounts compute_core_counts(const ComputeThreadSetup& setup);

}  // namespace vantorel
