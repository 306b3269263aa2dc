#pragma once
#include <cstdint>
#include <string>

#include "core/measurement_conditions.hpp"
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
  // Core clock measured on the test's threads right before and right after it (mean over
  // both and over the threads); 0 when not measured.
  double clock_mhz = 0.0;
  // The same before and after the test apart; 0 when not measured.
  double clock_before_mhz = 0.0;
  double clock_after_mhz = 0.0;
  // What other work and the hypervisor took of the test's processors while it ran.
  PhaseLoad load{};
};

// The measured figures that explain the rates: core clocks by dependent-add chains and the
// work each core did per cycle in the one-thread tests.
struct MeasuredWork {
  double clock_mhz_single = 0.0;           // around the Single-Core test
  double clock_mhz_all = 0.0;              // around the All-Cores test
  double fp64_flops_per_cycle = 0.0;       // Single-Core
  double simd_fp32_flops_per_cycle = 0.0;  // SIMD Single; 0 without SIMD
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
  MeasuredWork measured{};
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

// GFLOPS / threads / measured GHz of one test; 0 when its clock or thread count is unknown.
// Pure.
double flops_per_cycle(const ComputeTestResult& test);
// The measured figures from the tests of a finished result. Pure.
MeasuredWork measured_work(const ComputeResult& result);

struct ComputeCoreCounts {
  std::uint32_t physical_cores = 0;
  std::uint32_t logical_cores = 0;
};

// Core counts of the measured set: the set-up's processor list when a socket was chosen,
// else the whole machine (queried here).
ComputeCoreCounts compute_core_counts(const ComputeThreadSetup& setup);

}  // namespace vantorel
