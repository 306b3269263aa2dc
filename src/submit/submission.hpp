#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/measurement_conditions.hpp"

namespace vantorel {

// The figures of one compute run as they are submitted; the callers copy them from a
// ComputeResult.
struct ComputeSubmission {
  double st_time_sec = 0.0;
  double st_gflops = 0.0;
  std::int32_t st_score = 0;
  std::int32_t st_threads = 0;
  double mt_time_sec = 0.0;
  double mt_gflops = 0.0;
  std::int32_t mt_score = 0;
  std::int32_t mt_threads = 0;
  std::int32_t overall_score = 0;
  std::string simd_level;
  double min_mhz = 0.0;
  double max_mhz = 0.0;
  double avg_mhz = 0.0;
  bool frequency_available = false;
  std::int32_t socket_count = 1;
  std::int32_t selected_socket = -1;
  std::string os_version;  // empty: the payload carries os_version_string()
  std::string session_id;  // empty: the payload has no "session_id"
  // The measurement conditions of the run's phases; empty: the payload has no "conditions".
  std::vector<PhaseConditions> conditions;
};

// One row of a precision comparison, copied from a PrecisionResult.
struct PrecisionSubmissionEntry {
  std::string precision;
  std::string fp16_mode;  // "emulated" or "native"; written only for "fp16"
  double bytes_per_element = 0.0;
  bool is_integer = false;
  bool is_emulated = false;
  double time_min_sec = 0.0;
  double time_avg_sec = 0.0;
  double time_stddev_sec = 0.0;
  double gflops_avg = 0.0;
  double gflops_max = 0.0;
  std::uint64_t total_flops = 0;
  std::uint64_t iterations = 0;
};

struct PrecisionSubmission {
  std::vector<PrecisionSubmissionEntry> entries;  // in comparison order
  std::int32_t socket_count = 1;
  std::int32_t selected_socket = -1;
  std::string os_version;
  std::string session_id;
  std::vector<PhaseConditions> conditions;  // as in ComputeSubmission
};

}  // namespace vantorel
