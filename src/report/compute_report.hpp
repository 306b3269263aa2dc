#pragma once
#include <string>

#include "bench/compute_bench.hpp"

namespace vantorel {

// The scalar FP64 baseline (which the scores rest on) and, when measured, the SIMD FP32
// figures for information, in the three output formats.
std::string format_compute_text(const ComputeResult& result);
std::string format_compute_json(const ComputeResult& result);
std::string format_compute_csv(const ComputeResult& result);

// The two lines printed after the text report: the measured core clocks and the work per
// cycle of the one-thread tests. Empty when no clock was measured.
std::string format_compute_measured_text(const ComputeResult& result);

}  // namespace vantorel
