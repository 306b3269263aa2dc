/*
 * Writes the single-run JSON document: CPU description, SIMD capabilities, benchmark settings, one
 * object per precision result, a score block and the reference comparison. It also writes the JSON
 * and CSV exports of a precision comparison. While results are written they are also collected as
 * ScoreInput records; compute_scores turns each into points against the reference processor,
 * averages them per thread kind and category, and combines the categories with weighted_score.
 * write_row_head and write_row_tail are shared by the document's "results" array and
 * format_precision_row_json, so both spell a result's members the same way.
 */
#include "report/results_json.hpp"

#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>

#include "exec/warmup.hpp"
#include "report/reference.hpp"
#include "core/json_escape.hpp"

namespace vantorel {

namespace {

// Halves away from zero. Values beyond the 32-bit range saturate and NaN gives 0, so a
// runaway rate cannot turn into an undefined conversion.
std::int32_t nearest(double value) {
  // NaN is checked first because every comparison with NaN is false, so it would pass both bounds
  // and reach the cast.
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  // For example, 3e9 rounds to 3e9 and returns INT32_MAX, and -3e9 returns INT32_MIN.
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(rounded);
}

double mean(const std::vector<double>& values) {
  // An empty list gives 0, which weighted_score then treats as an absent category.
  if (values.empty()) return 0.0;
  double sum = 0.0;
  for (const double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

ScoreCategory category_for(BenchMode mode) {
  switch (mode) {
    case BenchMode::Mem:
    case BenchMode::Cache: return ScoreCategory::CategoryMemory;
    case BenchMode::Stencil: return ScoreCategory::CategoryStencil;
    case BenchMode::Matmul3D:
    case BenchMode::Compute: return ScoreCategory::CategoryCompute;
  }
  // Reached only for a mode value outside the named cases; such a result is scored as stencil.
  return ScoreCategory::CategoryStencil;
}

const char* bool_text(bool value) { return value ? "true" : "false"; }

void write_kb_or_null(std::ostream& out, bool present, std::uint64_t bytes) {
  if (present) {
    // Whole KiB, rounded down: 49152 bytes gives 48, and 1500 gives 1.
    out << (bytes >> 10);
  } else {
    out << "null";
  }
}

// The members shared by the "results" objects and the comparison rows, up to "is_emulated".
void write_row_head(std::ostream& out, const PrecisionResult& r) {
  out << "{\"precision\":\"" << json_escape(precision_name(r.type)) << "\"";
  // Only FP16 rows carry "fp16_mode"; no other type gets the member.
  if (r.type == PrecisionType::FP16) {
    out << ",\"fp16_mode\":\"" << (r.fp16_emulated ? "emulated" : "native") << "\"";
  }
  out << ",\"bytes_per_element\":" << r.info.bytes_per_element
      << ",\"is_integer\":" << bool_text(r.info.is_integer)
      << ",\"is_emulated\":" << bool_text(r.info.is_emulated);
}

void write_row_tail(std::ostream& out, const BenchResult& b) {
  out << ",\"time_avg\":" << b.time_avg << ",\"time_min\":" << b.time_min
      << ",\"time_stddev\":" << b.time_stddev << ",\"gflops_avg\":" << b.gflops_avg
      << ",\"gflops_max\":" << b.gflops_max << ",\"mlups_avg\":" << b.mlups_avg
      << ",\"total_flops\":" << b.total_flops << ",\"iterations\":" << b.iterations << "}";
}

const char* fp16_mode_text(const SimdCapabilities& caps) {
  if (caps.avx512_fp16) return "native (AVX-512 FP16)";
  if (caps.arm_neon_fp16) return "native (ARM NEON FP16)";
  return "emulated";
}

}  // namespace

// Weights are renormalised over the categories present, so a missing category does not drag the
// score down. For example, compute 1200, memory 0 and stencil 900 give (600 + 180) / 0.7 ≈
// 1114.29.
double weighted_score(double compute, double memory, double stencil) {
  double sum = 0.0;
  double weights = 0.0;
  const auto take = [&](double value, double weight) {
    if (value > 0.0) {
      sum += weight * value;
      weights += weight;
    }
  };
  take(compute, 0.5);
  take(memory, 0.3);
  take(stencil, 0.2);
  return weights > 0.0 ? sum / weights : 0.0;
}

ScoreSummary compute_scores(const std::vector<ScoreInput>& inputs) {
  ScoreSummary summary;
  if (inputs.empty()) return summary;

  const ReferenceEntry& reference = reference_table().baseline;
  // Indexed by [multi-thread][category].
  std::vector<double> lists[2][3];
  for (const ScoreInput& input : inputs) {
    double d = 0.0;
    int category = -1;
    switch (input.category) {
      case ScoreCategory::CategoryCompute:
      case ScoreCategory::CategoryStencil: {
        // Compute and stencil inputs are scored by GFLOPS against the reference GFLOPS for the
        // same thread kind. For example, 100 multi-thread GFLOPS / 141.42 × 1000 ≈ 707.1 points.
        const double r = input.single_thread ? reference.single_thread_gflops
                                             : reference.multi_thread_gflops;
        d = r > 0.0 ? input.gflops / r * 1000.0 : 0.0;
        category = input.category == ScoreCategory::CategoryCompute ? 0 : 2;
        break;
      }
      case ScoreCategory::CategoryMemory:
        // Memory is scored by bandwidth; for example, 50 GB/s / 40 × 1000 = 1250 points.
        d = input.bandwidth_gbs / reference.memory_bandwidth_gbs * 1000.0;
        category = 1;
        break;
    }
    if (input.single_thread) {
      summary.has_single_thread = true;
    } else {
      summary.has_multi_thread = true;
    }
    // category stays -1 only for an enum value outside the named cases. Such an input still marks
    // its thread kind as present but adds no points.
    if (category >= 0) lists[input.single_thread ? 0 : 1][category].push_back(d);
  }

  if (summary.has_single_thread) {
    summary.single_thread =
        nearest(weighted_score(mean(lists[0][0]), mean(lists[0][1]), mean(lists[0][2])));
  }
  if (summary.has_multi_thread) {
    summary.multi_thread =
        nearest(weighted_score(mean(lists[1][0]), mean(lists[1][1]), mean(lists[1][2])));
  }
  // The compute and memory summaries pool single- and multi-thread points into one list; stencil
  // points feed no summary field of their own.
  const auto joined = [&](int category) {
    std::vector<double> all = lists[0][category];
    all.insert(all.end(), lists[1][category].begin(), lists[1][category].end());
    return all;
  };
  summary.compute = nearest(mean(joined(0)));
  summary.memory = nearest(mean(joined(1)));

  if (summary.has_single_thread && summary.has_multi_thread) {
    // The sum is widened to 64 bits so two large scores cannot overflow, and the division
    // truncates: (1001 + 1000) / 2 = 1000.
    summary.overall = static_cast<std::int32_t>(
        (static_cast<std::int64_t>(summary.single_thread) + summary.multi_thread) / 2);
  } else if (summary.has_single_thread) {
    summary.overall = summary.single_thread;
  } else {
    summary.overall = summary.multi_thread;
  }
  // For example, an overall score of 1125 gives +12.5. An overall score of 0 or below leaves the
  // percentage at 0.
  if (summary.overall > 0) {
    summary.vs_reference_percent =
        (static_cast<double>(summary.overall) - 1000.0) / 1000.0 * 100.0;
  }
  return summary;
}

std::string format_results_json(const std::vector<PrecisionResult>& results, const CpuInfo& cpu) {
  // Supplies the process-wide SIMD capabilities and warmup flag to the full overload.
  return format_results_json(results, cpu, simd_capabilities(), warmup_was_performed());
}

std::string format_results_json(const std::vector<PrecisionResult>& results, const CpuInfo& cpu,
                                const SimdCapabilities& caps, bool warmup_performed) {
  std::ostringstream out;
  // Every double below is written with fixed notation and 9 decimals unless the precision is
  // changed for one member.
  out << std::fixed << std::setprecision(9);
  const CacheInfo& cache = cpu.cache;

  out << "{\n";
  out << "  \"cpu\": {\n";
  // Texts read from the machine are escaped: a brand string may hold quotes or backslashes.
  out << "    \"arch\": \"" << json_escape(cpu.arch) << "\",\n";
  out << "    \"logical_cores\": " << cpu.logical_cores << ",\n";
  out << "    \"physical_cores\": " << cpu.physical_cores << ",\n";
  out << "    \"vendor\": \"" << json_escape(cpu.vendor) << "\",\n";
  out << "    \"model\": \"" << json_escape(cpu.model) << "\",\n";
  out << "    \"cache\": {\n";
  out << "      \"l1_data_kb\": ";
  // The L1 data and L1 instruction sizes are both gated by the single has_l1 flag.
  write_kb_or_null(out, cache.has_l1, cache.l1_data);
  out << ",\n      \"l1_inst_kb\": ";
  write_kb_or_null(out, cache.has_l1, cache.l1_inst);
  out << ",\n      \"l2_kb\": ";
  write_kb_or_null(out, cache.has_l2, cache.l2);
  out << ",\n      \"l3_kb\": ";
  write_kb_or_null(out, cache.has_l3, cache.l3);
  out << ",\n      \"line_size\": " << cache.line_size << "\n";
  out << "    },\n";
  out << "    \"simd_capabilities\": {\n";
  out << "      \"sse2\": " << bool_text(caps.sse2) << ",\n";
  out << "      \"sse4_2\": " << bool_text(caps.sse4_2) << ",\n";
  out << "      \"avx\": " << bool_text(caps.avx) << ",\n";
  out << "      \"avx2\": " << bool_text(caps.avx2) << ",\n";
  out << "      \"avx512f\": " << bool_text(caps.avx512f) << ",\n";
  out << "      \"avx512_fp16\": " << bool_text(caps.avx512_fp16) << ",\n";
  out << "      \"avx512_vnni\": " << bool_text(caps.avx512_vnni) << ",\n";
  out << "      \"arm_neon\": " << bool_text(caps.arm_neon) << ",\n";
  out << "      \"arm_neon_fp16\": " << bool_text(caps.arm_neon_fp16) << "\n";
  out << "    }\n";
  out << "  },\n";

  out << "  \"benchmark\": {\n";
  out << "    \"simd_level\": \""
      << json_escape(simd_level_name(static_cast<std::uint32_t>(best_simd_level(caps))))
      << "\",\n";
  out << "    \"fp16_mode\": \"" << fp16_mode_text(caps) << "\",\n";
  out << "    \"warmup_performed\": " << bool_text(warmup_performed) << "\n";
  out << "  },\n";

  out << "  \"results\": [";
  std::vector<ScoreInput> inputs;
  inputs.reserve(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    const PrecisionResult& r = results[i];
    if (i > 0) out << ",";
    out << "\n    ";
    write_row_head(out, r);
    write_row_tail(out, r.result);
    // Every result is passed with single_thread set to true. In this document the multi-thread
    // score therefore stays 0, and the overall score equals the single-thread score.
    inputs.push_back(ScoreInput{r.result.gflops_avg, r.result.bandwidth_gbs, true,
                                category_for(r.mode)});
  }
  out << "\n  ],\n";

  const ScoreSummary score = compute_scores(inputs);
  out << "  \"score\": {\n";
  out << "    \"overall\": " << score.overall << ",\n";
  out << "    \"single_thread\": " << score.single_thread << ",\n";
  out << "    \"multi_thread\": " << score.multi_thread << ",\n";
  out << "    \"compute\": " << score.compute << ",\n";
  out << "    \"memory\": " << score.memory << ",\n";
  // The precision is lowered to 2 for this one value and then restored to 9.
  out << "    \"vs_reference_percent\": " << std::setprecision(2) << score.vs_reference_percent
      << std::setprecision(9) << ",\n";
  // A fixed 1000, the scale on which the reference processor scores.
  out << "    \"reference_score\": 1000\n";
  out << "  },\n";

  // format_reference_json writes its member with no trailing comma, so it must be the last member.
  // That is why the score block above ends with "},".
  out << format_reference_json(compare_to_reference(score.overall, reference_table().baseline));
  out << "}";
  return out.str();
}

std::string format_precision_row_json(const PrecisionResult& result) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(9);
  write_row_head(out, result);
  // The "times" member sits between the shared head and tail. precision_figures in run_comparison
  // uses this member to recognise precision rows.
  out << ",\"times\":[";
  for (std::size_t i = 0; i < result.result.times.size(); ++i) {
    if (i > 0) out << ",";
    out << result.result.times[i];
  }
  out << "]";
  write_row_tail(out, result.result);
  return out.str();
}

std::string format_precision_json(const std::vector<PrecisionResult>& results) {
  // Returns "[]" with no line breaks; a non-empty list puts each row on its own indented line.
  if (results.empty()) return "[]";
  std::ostringstream out;
  out << "[";
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i > 0) out << ",";
    out << "\n  " << format_precision_row_json(results[i]);
  }
  out << "\n]";
  return out.str();
}

std::string format_precision_csv(const std::vector<PrecisionResult>& results) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(6);
  out << "precision,fp16_mode,bytes_per_element,time_min_ms,time_avg_ms,"
      << "time_stddev_ms,gflops_avg,gflops_max,mlups_avg\n";
  for (const PrecisionResult& r : results) {
    const BenchResult& b = r.result;
    // Non-FP16 rows get "n/a" in the fp16_mode column. Time columns are converted from seconds to
    // milliseconds, and every number is written with 6 fixed decimals.
    out << precision_name(r.type) << ","
        << (r.type != PrecisionType::FP16 ? "n/a" : (r.fp16_emulated ? "emulated" : "native"))
        << "," << r.info.bytes_per_element << "," << b.time_min * 1000.0 << ","
        << b.time_avg * 1000.0 << "," << b.time_stddev * 1000.0 << "," << b.gflops_avg << ","
        << b.gflops_max << "," << b.mlups_avg << "\n";
  }
  return out.str();
}

}  // namespace vantorel
