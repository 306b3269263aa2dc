#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bench/precision_bench.hpp"
#include "platform/cpu_features.hpp"
#include "platform/topology.hpp"

namespace vantorel {

enum class ScoreCategory : std::int32_t {
  CategoryCompute = 0,
  CategoryMemory = 1,
  CategoryStencil = 2
};

struct ScoreInput {
  double gflops = 0.0;
  double bandwidth_gbs = 0.0;
  bool single_thread = false;
  ScoreCategory category = ScoreCategory::CategoryCompute;
};

struct ScoreSummary {
  std::int32_t single_thread = 0;
  std::int32_t multi_thread = 0;
  std::int32_t compute = 0;
  std::int32_t memory = 0;
  std::int32_t overall = 0;
  double vs_reference_percent = 0.0;
  bool has_single_thread = false;
  bool has_multi_thread = false;
};

// Points on the scale where the reference processor scores 1000.
ScoreSummary compute_scores(const std::vector<ScoreInput>& inputs);

// Weights compute 0.5, memory 0.3, stencil 0.2 over the arguments greater than 0 only;
// 0 when none is.
double weighted_score(double compute, double memory, double stencil);

// The single-run JSON document, reading the process-wide SIMD capabilities and warmup flag.
std::string format_results_json(const std::vector<PrecisionResult>& results, const CpuInfo& cpu);
// The same document for given capabilities and warmup flag.
std::string format_results_json(const std::vector<PrecisionResult>& results, const CpuInfo& cpu,
                                const SimdCapabilities& caps, bool warmup_performed);

// The precision comparison as a JSON array; "[]" for an empty list.
std::string format_precision_json(const std::vector<PrecisionResult>& results);
// One result as a compact JSON object, with its per-repeat "times".
std::string format_precision_row_json(const PrecisionResult& result);

// Header plus one line per result; times in milliseconds.
std::string format_precision_csv(const std::vector<PrecisionResult>& results);

}  // namespace vantorel
