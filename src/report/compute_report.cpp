/*
 * Renders a ComputeResult as a boxed text report, an indented multi-line JSON object and CSV, plus
 * a short text on the measured clocks and work per cycle. Every format writes the two scalar FP64
 * tests with their scores first, and writes the two SIMD tests only when simd_available is set, so
 * the SIMD figures are not read otherwise. Helpers in the anonymous namespace carry the shared
 * layout: write_row_start fills the first four table cells and leaves the last one to its caller,
 * which writes a score for baseline rows and a dash for SIMD rows. Each call builds its string
 * afresh.
 */
#include "report/compute_report.hpp"

#include <iomanip>
#include <sstream>

#include "report/text_format.hpp"
#include "core/json_escape.hpp"

namespace vantorel {

namespace {

// The heavy and light rules frame the box. kTableRule is the narrower rule whose plus signs fall
// on the cell bars of the rows that write_row_start begins: 17, 9, 12, 12 and 13 dashes for cells
// of width 15, 7, 10, 10 and 11 with their padding spaces.
constexpr const char* kHeavy =
    "+============================================================================+\n";
constexpr const char* kLight =
    "+----------------------------------------------------------------------------+\n";
constexpr const char* kTableRule =
    "+-----------------+---------+------------+------------+-------------+\n";

// Everything up to and including the GFLOPS cell; the caller writes the last cell.
void write_row_start(std::ostream& out, const char* name, const ComputeTestResult& test) {
  // Sets std::fixed and the precision on the stream and leaves them set. Every other double in
  // format_compute_text goes through format_fixed as a string, so only these cells are affected.
  out << "| " << std::left << std::setw(15) << name << " | " << std::right << std::setw(7)
      << test.threads << " | " << std::fixed << std::setprecision(3) << std::setw(10)
      << test.time_sec << " | " << std::setprecision(2) << std::setw(10) << test.gflops;
}

void write_summary(std::ostream& out, const char* label, const std::string& value) {
  // The value is left-aligned in 52 columns after the label; a longer value widens the line rather
  // than being cut.
  out << label << std::left << std::setw(52) << value << std::right << " |\n";
}

void write_test_json(std::ostream& out, const char* key, const ComputeTestResult& test,
                     std::int32_t score, bool last) {
  // `last` drops the comma after the object so the second test can close the baseline member.
  out << "    \"" << key << "\": {\n";
  out << "      \"threads\": " << test.threads << ",\n";
  out << "      \"time_sec\": " << format_fixed(test.time_sec, 6) << ",\n";
  out << "      \"gflops\": " << format_fixed(test.gflops, 2) << ",\n";
  out << "      \"score\": " << score << "\n";
  out << "    }" << (last ? "\n" : ",\n");
}

void write_csv_line(std::ostream& out, const char* test_name, const char* type,
                    const ComputeTestResult& test, const std::string& score) {
  // std::to_string writes the doubles with six decimals. The score arrives already as text so that
  // SIMD rows can pass "-".
  out << test_name << "," << type << "," << test.threads << "," << std::to_string(test.time_sec)
      << "," << std::to_string(test.gflops) << "," << score << "\n";
}

}  // namespace

std::string format_compute_text(const ComputeResult& result) {
  std::ostringstream out;
  out << "\n" << kHeavy;
  out << "|                      COMPUTE BENCHMARK RESULTS                             |\n";
  out << "|                    (Cross-Architecture Comparable)                         |\n";
  out << kHeavy;
  // Not padded to the box: the values decide its length.
  out << "| Architecture: " << std::left << std::setw(12) << result.architecture << std::right
      << " | Cores: " << result.physical_cores << "P/" << result.logical_cores << "L"
      << " | Test time: " << format_fixed(result.test_duration_sec, 0) << "s"
      << std::string(10, ' ') << "|\n";

  out << kLight;
  out << "| BASELINE (Scalar FP64) - Used for scoring and cross-arch comparison       |\n";
  out << kLight;
  out << "| Test            | Threads |   Time (s) |     GFLOPS |       Score |\n";
  out << kTableRule;
  write_row_start(out, "Single-Core", result.single_core);
  // The score cell closes the row started above. The stream is still in fixed mode, but the scores
  // are integers and print unchanged.
  out << " | " << std::setw(11) << result.st_score << " |\n";
  write_row_start(out, "All-Cores", result.all_cores);
  out << " | " << std::setw(11) << result.mt_score << " |\n";
  out << kTableRule;

  // The SIMD block appears only when SIMD was measured; its last column holds a dash, because
  // those rows carry no score.
  if (result.simd_available) {
    out << "| SIMD (" << std::left << std::setw(8) << result.simd_level << std::right
        << ") - Informational only, NOT for cross-arch comparison   |\n";
    out << kLight;
    out << "| Test            | Threads |   Time (s) |     GFLOPS |     (info) |\n";
    out << kTableRule;
    write_row_start(out, "SIMD Single", result.simd_single);
    out << " |" << std::setw(12) << "-" << " |\n";
    write_row_start(out, "SIMD Multi", result.simd_multi);
    out << " |" << std::setw(12) << "-" << " |\n";
    out << kTableRule;
  }

  out << "\n" << kHeavy;
  out << "|                               SUMMARY                                      |\n";
  out << kHeavy;
  write_summary(out, "| Multi-Core Speedup: ", format_fixed(result.mt_speedup, 2) + "x");
  write_summary(out, "| Overall Score:      ", std::to_string(result.overall_score));
  write_summary(out, "| Score Basis:        ", "Scalar FP64 (cross-arch)");
  // The frequency line is written only when the sampled statistics are marked valid.
  if (result.frequency.valid) {
    const FrequencyStats& f = result.frequency;
    write_summary(out, "| CPU Frequency:      ",
                  format_fixed(f.min_mhz, 0) + " - " + format_fixed(f.max_mhz, 0) +
                      " MHz (avg: " + format_fixed(f.avg_mhz, 0) + ", " +
                      std::to_string(f.samples) + " samples)");
  }
  out << kHeavy;

  if (result.simd_available) {
    out << "| NOTE: SIMD results vary by architecture and should NOT be compared        |\n";
    out << "|       between x86 and ARM systems. Use Scalar FP64 scores for comparison. |\n";
    out << kHeavy;
  }
  return out.str();
}

std::string format_compute_json(const ComputeResult& result) {
  std::ostringstream out;
  out << "{\n";
  out << "  \"benchmark_type\": \"compute\",\n";
  out << "  \"score_basis\": \"scalar_fp64\",\n";
  // The two free-text fields, architecture and simd_level, are escaped; every other value is a
  // number or a fixed word.
  out << "  \"architecture\": \"" << json_escape(result.architecture) << "\",\n";
  out << "  \"physical_cores\": " << result.physical_cores << ",\n";
  out << "  \"logical_cores\": " << result.logical_cores << ",\n";
  // Default notation on purpose: a whole number of seconds prints without a point.
  out << "  \"test_duration_sec\": " << result.test_duration_sec << ",\n";
  out << "  \"warmup_seconds\": " << result.warmup_seconds << ",\n";
  out << "  \"baseline\": {\n";
  out << "    \"type\": \"scalar_fp64\",\n";
  write_test_json(out, "single_core", result.single_core, result.st_score, false);
  write_test_json(out, "all_cores", result.all_cores, result.mt_score, true);
  out << "  },\n";
  out << "  \"simd_info\": {\n";
  out << "    \"available\": " << (result.simd_available ? "true" : "false") << ",\n";
  // The level is written even without SIMD. The two rate members follow only when SIMD is
  // available, and the line break before the closing brace serves both cases, so no trailing comma
  // appears.
  out << "    \"level\": \"" << json_escape(result.simd_level) << "\"";
  if (result.simd_available) {
    out << ",\n    \"single_thread_gflops\": " << format_fixed(result.simd_single.gflops, 2)
        << ",\n    \"multi_thread_gflops\": " << format_fixed(result.simd_multi.gflops, 2);
  }
  out << "\n  },\n";
  out << "  \"mt_speedup\": " << format_fixed(result.mt_speedup, 2) << ",\n";
  out << "  \"overall_score\": " << result.overall_score << ",\n";
  out << "  \"st_score\": " << result.st_score << ",\n";
  out << "  \"mt_score\": " << result.mt_score << ",\n";
  const MeasuredWork& m = result.measured;
  out << "  \"measured\": {\n";
  out << "    \"clock_mhz_single\": " << format_fixed(m.clock_mhz_single, 0) << ",\n";
  out << "    \"clock_mhz_all\": " << format_fixed(m.clock_mhz_all, 0) << ",\n";
  out << "    \"fp64_flops_per_cycle\": " << format_fixed(m.fp64_flops_per_cycle, 2) << ",\n";
  // Without SIMD, the per-cycle figure is null rather than a number that was never measured.
  out << "    \"simd_fp32_flops_per_cycle\": "
      << (result.simd_available ? format_fixed(m.simd_fp32_flops_per_cycle, 2) : "null") << "\n";
  out << "  }\n";
  out << "}\n";
  return out.str();
}

std::string format_compute_measured_text(const ComputeResult& result) {
  const MeasuredWork& m = result.measured;
  // The text is empty only when neither clock is positive (NaN included). With one clock measured,
  // the other prints as 0.00 GHz. A clock of 3450 MHz prints as 3.45 GHz.
  if (!(m.clock_mhz_single > 0.0) && !(m.clock_mhz_all > 0.0)) return {};
  std::string text = "Measured clock: " + format_fixed(m.clock_mhz_single / 1e3, 2) +
                     " GHz single-core, " + format_fixed(m.clock_mhz_all / 1e3, 2) +
                     " GHz all-cores (dependent-add chain, not an OS reading)\n";
  text += "Work per cycle: scalar FP64 " + format_fixed(m.fp64_flops_per_cycle, 2) +
          " flops/cycle/core";
  if (result.simd_available) {
    text += ", SIMD FP32 (" + result.simd_level + ") " +
            format_fixed(m.simd_fp32_flops_per_cycle, 1) + " flops/cycle/core";
  }
  return text + "\n";
}

std::string format_compute_csv(const ComputeResult& result) {
  std::ostringstream out;
  // Baseline rows carry their integer scores; SIMD rows carry "-" in the score column.
  out << "test,type,threads,time_sec,gflops,score\n";
  write_csv_line(out, "single_core", "scalar_fp64", result.single_core,
                 std::to_string(result.st_score));
  write_csv_line(out, "all_cores", "scalar_fp64", result.all_cores,
                 std::to_string(result.mt_score));
  if (result.simd_available) {
    write_csv_line(out, "simd_single", "simd_fp32", result.simd_single, "-");
    write_csv_line(out, "simd_multi", "simd_fp32", result.simd_multi, "-");
  }
  return out.str();
}

}  // namespace vantorel
