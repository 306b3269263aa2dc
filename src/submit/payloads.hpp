#pragma once
#include <string>

#include "core/run_config.hpp"
#include "bench/precision_bench.hpp"
#include "platform/cpu_features.hpp"
#include "platform/topology.hpp"
#include "core/json_escape.hpp"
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

}  // namespace vantorel
