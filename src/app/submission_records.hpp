#pragma once
#include <string>
#include <vector>

#include "app/config.hpp"
#include "bench/compute_bench.hpp"
#include "bench/precision_bench.hpp"
#include "submit/submission.hpp"

namespace vantorel {

// The compute submission of a run: both scalar tests, the scores, the sockets and, when the
// sampler got readings, the frequencies. An empty `os_version` lets the payload read the OS.
ComputeSubmission compute_submission_from(const ComputeResult& result, const BenchConfig& config,
                                          const std::string& os_version,
                                          const std::string& session_id);

// One entry per comparison row, in order.
PrecisionSubmission precision_submission_from(const std::vector<PrecisionResult>& results,
                                              const BenchConfig& config,
                                              const std::string& os_version,
                                              const std::string& session_id);

}  // namespace vantorel
