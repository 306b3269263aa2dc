/*
 * Builds the report of one array-mode run as text, JSON or CSV. JSON and CSV come from the shared
 * precision formatters, each given a one-element vector, and the JSON document can gain a
 * "measured" member spliced in just before its closing brace. The text form is a 48-character box
 * built from the border, rule, heading and row helpers below, whose widths must all add up to the
 * same total.
 */
#include "report/single_run_report.hpp"

#include <iomanip>
#include <sstream>
#include <vector>

#include "report/precision_table.hpp"
#include "report/results_json.hpp"
#include "report/text_format.hpp"

namespace vantorel {

namespace {

// Every box line is 48 characters: these 46 interior characters plus the two edge characters. A
// row is "| " + 22 label + "| " + 20 value + " |" = 48, and the 23 and 22 dashes of row_rule put
// its middle "+" exactly under the row's second "|". Changing one of these widths means changing
// the others.
constexpr std::size_t kInterior = 46;
constexpr std::size_t kLabelWidth = 22;
constexpr std::size_t kValueWidth = 20;

std::string outer_border() { return "+" + std::string(kInterior, '-') + "+\n"; }
std::string heavy_rule() { return "+" + std::string(kInterior, '=') + "+\n"; }
std::string row_rule() { return "+" + std::string(23, '-') + "+" + std::string(22, '-') + "+\n"; }

std::string heading(const std::string& text) {
  std::string line = "|";
  line += center_text(text, kInterior);
  line += "|\n";
  return line;
}

std::string row(const std::string& label, const std::string& value) {
  return format_row(label, value, kLabelWidth, kValueWidth) + "\n";
}

const char* bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string format_grid_facts_json(const GridRunFacts& facts, const BenchResult& result) {
  const GridWorkload& w = facts.workload;
  std::ostringstream out;
  // Fixed notation with nine decimals affects only floating-point values such as the bandwidth;
  // integer members stream unchanged.
  out << std::fixed << std::setprecision(9);
  out << "  \"measured\": {\n";
  out << "    \"mode\": \"" << mode_name(facts.mode) << "\",\n";
  out << "    \"grid\": {\n";
  out << "      \"Nx\": " << facts.grid.Nx << ",\n";
  out << "      \"Ny\": " << facts.grid.Ny << ",\n";
  out << "      \"Nz\": " << facts.grid.Nz << "\n";
  out << "    },\n";
  out << "    \"precision\": \"" << precision_name(facts.type) << "\",\n";
  out << "    \"threads\": " << facts.threads << ",\n";
  out << "    \"sweeps_per_repeat\": " << facts.sweeps_per_repeat << ",\n";
  out << "    \"points_per_sweep\": " << w.points_per_sweep << ",\n";
  out << "    \"ops_per_sweep\": " << w.ops_per_sweep << ",\n";
  out << "    \"bytes_per_sweep\": " << w.bytes_per_sweep << ",\n";
  out << "    \"bandwidth_gbs\": " << result.bandwidth_gbs << ",\n";
  out << "    \"streaming_stores\": " << bool_text(facts.streaming_stores) << ",\n";
  out << "    \"huge_pages\": " << bool_text(facts.huge_pages) << ",\n";
  out << "    \"kernel\": \"" << facts.kernel << "\"\n";
  out << "  }";
  return out.str();
}

std::string format_single_run_report(const PrecisionResult& result, const BenchConfig& config,
                                     const CpuInfo& cpu, std::uint32_t threads,
                                     const GridRunFacts* facts) {
  if (config.output == OutputFormat::Json) {
    std::string document = format_results_json(std::vector<PrecisionResult>{result}, cpu);
    // The document closes its last member and itself with "\n}".
    if (facts != nullptr && document.size() >= 2) {
      // Inserting before the final "\n}" puts the comma right after the last existing value and
      // keeps the closing line intact, so "measured" becomes the document's last member. A
      // document shorter than two characters is returned unchanged.
      document.insert(document.size() - 2, ",\n" + format_grid_facts_json(*facts, result.result));
    }
    return document;
  }
  if (config.output == OutputFormat::Csv) {
    return format_precision_csv(std::vector<PrecisionResult>{result});
  }

  const BenchResult& b = result.result;
  std::ostringstream out;
  out << "\n" << outer_border();
  // 11 spaces, the 23-character title and 12 spaces fill the 46-character interior exactly.
  out << "|" << std::string(11, ' ') << " CPU BENCHMARK RESULTS " << std::string(12, ' ') << "|\n";
  out << heavy_rule() << heading("    CONFIGURATION     ") << row_rule();
  out << row("Mode", mode_name(config.mode));
  out << row("Size", config.size.to_string());
  out << row("Precision", precision_display_name(result.type, result.fp16_emulated));
  out << row("Threads", std::to_string(threads));
  // Always printed as disabled; no setting is read for it.
  out << row("OpenMP", "disabled");
  out << row("Repeats", std::to_string(config.repeats));
  out << row("Iterations/repeat", std::to_string(b.iterations));

  out << heavy_rule() << heading("       TIMING         ") << row_rule();
  out << row("Average", format_time_ms(b.time_avg));
  out << row("Minimum", format_time_ms(b.time_min));
  out << row("Std Dev", format_time_ms(b.time_stddev));

  out << heavy_rule() << heading("     PERFORMANCE      ") << row_rule();
  // Integer element types switch both performance labels to GOPS.
  const bool integer = result.info.is_integer;
  out << row(integer ? "GOPS (avg)" : "GFLOPS (avg)", format_gflops(b.gflops_avg));
  out << row(integer ? "GOPS (max)" : "GFLOPS (max)", format_gflops(b.gflops_max));
  // The configured mode decides, not the result's own mode field.
  if (config.mode == BenchMode::Stencil) out << row("Throughput", format_mlups(b.mlups_avg));
  if (config.mode == BenchMode::Mem) out << row("Bandwidth", format_bandwidth(b.bandwidth_gbs));
  out << outer_border();

  // The emulation note appears only for FP16 results flagged as emulated, while FP4 always gets
  // its own note.
  if (result.type == PrecisionType::FP16 && result.fp16_emulated) {
    out << "\nNote: FP16 running in emulated mode (store as half, compute as float)\n";
  }
  if (result.type == PrecisionType::FP4) {
    out << "\nNote: FP4 is CPU emulation with significant conversion overhead\n";
  }
  return out.str();
}

}  // namespace vantorel
