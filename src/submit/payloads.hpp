#pragma once
#include <string>

#include "bench/cache_bench.hpp"
#include "bench/precision_bench.hpp"
#include "core/json_escape.hpp"
#include "core/run_config.hpp"
#include "platform/cpu_features.hpp"
#include "platform/topology.hpp"
#include "submit/submission.hpp"

namespace vantorel {

// What a payload reports about the running system beyond the CpuInfo.
struct SubmissionPlatform {
  SimdCapabilities simd{};
  std::string os_version;
};

// The process-wide SIMD capabilities and os_version_string().
SubmissionPlatform current_submission_platform();

// Compact one-line JSON documents for the results server. `config.threads` must hold the
// effective thread count. An empty nickname is sent as "Anonymous".
std::string build_compute_payload(const ComputeSubmission& submission, const BenchConfig& config,
                                  const CpuInfo& cpu, const std::string& nickname);
std::string build_precision_payload(const PrecisionSubmission& submission,
                                    const BenchConfig& config, const CpuInfo& cpu,
                                    const std::string& nickname);
std::string build_single_payload(const BenchResult& result, const BenchConfig& config,
                                 const CpuInfo& cpu, const std::string& nickname);

// The single-run result a cache run submits: its first level, time_min_sec as both times and
// gflops as both rates, one iteration.
BenchResult cache_submission_result(const CacheBenchResult& result);

// A cache run's document: the single-run payload of cache_submission_result(), followed by
// one member the single-run layout does not have, "cache_levels", an array of the four levels
// L1, L2, L3, RAM, each with "level", "data_size_bytes", "cache_size_bytes", "time_avg_sec",
// "time_min_sec", "bandwidth_gbs", "gflops" and "fits_in_cache". The digests are those of the
// single-run payload: the added member is outside them. It is left out unless the result holds
// the four levels in order, each measured (arrays allocated, times and rates above 0).
std::string build_cache_payload(const CacheBenchResult& result, const BenchConfig& config,
                                const CpuInfo& cpu, const std::string& nickname);

// The same with the system facts given, for a fixed document.
std::string build_compute_payload(const ComputeSubmission& submission, const BenchConfig& config,
                                  const CpuInfo& cpu, const std::string& nickname,
                                  const SubmissionPlatform& platform);
std::string build_precision_payload(const PrecisionSubmission& submission,
                                    const BenchConfig& config, const CpuInfo& cpu,
                                    const std::string& nickname,
                                    const SubmissionPlatform& platform);
std::string build_single_payload(const BenchResult& result, const BenchConfig& config,
                                 const CpuInfo& cpu, const std::string& nickname,
                                 const SubmissionPlatform& platform);
std::string build_cache_payload(const CacheBenchResult& result, const BenchConfig& config,
                                const CpuInfo& cpu, const std::string& nickname,
                                const SubmissionPlatform& platform);

}  // namespace vantorel
