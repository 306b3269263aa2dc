/*
 * Collects the measurement conditions of each timed phase (load, clock before and after, and
 * spread of the repeats) from compute, cache and precision results, and renders them as advice
 * text or as a JSON "conditions" value. Only disturbance_of decides whether a phase counts as
 * disturbed, so the text, each phase's flag and the top-level flag agree. insert_member splices
 * the JSON into finished report text by working on the text rather than parsing it, and it depends
 * on the object's last '}' being its own closing brace.
 */
#include "report/conditions_report.hpp"

#include <cmath>

#include "core/run_config.hpp"
#include "report/cache_report.hpp"
#include "report/results_json.hpp"
#include "report/text_format.hpp"

namespace vantorel {
namespace {

PhaseConditions compute_phase(const ComputeTestResult& test) {
  // Compute phases carry clocks but keep spread at its PhaseConditions default; cache phases,
  // below, carry spread but no clocks.
  PhaseConditions phase;
  phase.phase = test.name;
  phase.load = test.load;
  phase.clock_before_mhz = test.clock_before_mhz;
  phase.clock_after_mhz = test.clock_after_mhz;
  return phase;
}

// Shares are fractions: 0.25 prints as 25% in text and as 25.0 in JSON, where the unit is in the
// member name.
std::string percent_text(double share) { return format_fixed(share * 100.0, 0) + "%"; }

std::string percent_json(double share) { return format_fixed(share * 100.0, 1); }

std::string phase_json(const PhaseConditions& p) {
  const double ratio = clock_ratio(p);
  std::string out = "{\"phase\":\"" + p.phase + "\"";
  out += ",\"processors\":" + std::to_string(p.load.processors);
  // Both load shares become null when the load was not known, while processors is still written.
  out += ",\"others_percent\":" + (p.load.known ? percent_json(p.load.others_share) : "null");
  out += ",\"steal_percent\":" + (p.load.known ? percent_json(p.load.steal_share) : "null");
  out += ",\"clock_before_mhz\":" +
         (p.clock_before_mhz > 0.0 ? format_fixed(p.clock_before_mhz, 0) : "null");
  out += ",\"clock_after_mhz\":" +
         (p.clock_after_mhz > 0.0 ? format_fixed(p.clock_after_mhz, 0) : "null");
  // A ratio that is not positive means the clock was not measured and becomes null; a negative
  // spread likewise becomes null.
  out += ",\"clock_ratio\":" + (ratio > 0.0 ? format_fixed(ratio, 3) : "null");
  out += ",\"spread_percent\":" + (p.spread >= 0.0 ? percent_json(p.spread) : "null");
  out += std::string(",\"disturbed\":") + (disturbance_of(p).any() ? "true" : "false") + "}";
  return out;
}

bool any_disturbed(const std::vector<PhaseConditions>& phases) {
  for (const PhaseConditions& p : phases) {
    if (disturbance_of(p).any()) return true;
  }
  return false;
}

// The member text inserted before the closing brace of an object text.
std::string insert_member(const std::string& object, const std::string& member, bool pretty) {
  // With {"a":1} and the compact member "b":2 the result is {"a":1,"b":2}. From {} it is {"b":2}
  // with no comma. Text without any '}' comes back unchanged.
  const std::size_t close = object.rfind('}');
  if (close == std::string::npos) return object;
  // Spaces and line breaks before the brace are trimmed so the comma follows the last value
  // directly; anything after the brace, such as a final newline, is kept.
  std::size_t end = close;
  while (end > 0 && (object[end - 1] == ' ' || object[end - 1] == '\n')) --end;
  const bool empty = end > 0 && object[end - 1] == '{';
  std::string out = object.substr(0, end);
  out += empty ? "" : ",";
  out += pretty ? "\n  " + member + "\n" : member;
  out += object.substr(close);
  return out;
}

}  // namespace

std::vector<PhaseConditions> compute_conditions(const ComputeResult& result) {
  // Phases follow the report's row order: single-core and all-cores first, then the two SIMD tests
  // when they were measured.
  std::vector<PhaseConditions> phases{compute_phase(result.single_core),
                                      compute_phase(result.all_cores)};
  if (result.simd_available) {
    phases.push_back(compute_phase(result.simd_single));
    phases.push_back(compute_phase(result.simd_multi));
  }
  return phases;
}

std::vector<PhaseConditions> cache_conditions(const CacheBenchResult& result) {
  std::vector<PhaseConditions> phases;
  for (const CacheLevelResult& level : result.levels) {
    PhaseConditions phase;
    // Named through cache_level_name so that each phase matches the row label of the cache table.
    phase.phase = cache_level_name(level.level);
    phase.load = level.load;
    phase.spread = level.spread;
    phases.push_back(phase);
  }
  return phases;
}

PhaseConditions bench_conditions(const std::string& name, const BenchResult& result) {
  PhaseConditions phase;
  phase.phase = name;
  phase.load = result.load;
  phase.spread = repeat_spread(result.times);
  return phase;
}

std::vector<PhaseConditions> precision_conditions(const std::vector<PrecisionResult>& results) {
  std::vector<PhaseConditions> phases;
  for (const PrecisionResult& row : results) {
    phases.push_back(
        bench_conditions(precision_display_name(row.type, row.fp16_emulated), row.result));
  }
  return phases;
}

std::string format_conditions_text(const std::vector<PhaseConditions>& phases) {
  std::string lines;
  for (const PhaseConditions& p : phases) {
    const Disturbance d = disturbance_of(p);
    if (!d.any()) continue;
    std::string figures;
    const auto add = [&figures](const std::string& text) {
      figures += (figures.empty() ? "" : ", ") + text;
    };
    if (d.others) {
      add("other work used " + percent_text(p.load.others_share) + " of its processors' time");
    }
    if (d.steal) add("the hypervisor took " + percent_text(p.load.steal_share) + " (steal)");
    if (d.clock) {
      add("the core clock fell " + percent_text(1.0 - clock_ratio(p)) + " (" +
          format_fixed(p.clock_before_mhz, 0) + " to " + format_fixed(p.clock_after_mhz, 0) +
          " MHz)");
    }
    if (d.spread) add("the repeats spread " + percent_text(p.spread));
    // The advice follows the first disturbance in the order others, steal, clock, spread, while
    // the figures list every one. A phase with both steal and a clock drop shows both figures and
    // the advice about the host.
    const char* advice = d.others ? "close other programs and run again"
                         : d.steal
                             ? "run again when the host is less busy, or on dedicated processors"
                         : d.clock ? "check cooling and power limits, then run again"
                                   : "run again, or with more --repeats";
    lines += "  " + p.phase + ": " + figures + "; " + advice + "\n";
  }
  // When no phase is disturbed there is no block at all, not even the heading.
  if (lines.empty()) return {};
  return "\nMeasurement conditions:\n" + lines;
}

std::string format_conditions_json(const std::vector<PhaseConditions>& phases, bool pretty) {
  const std::string disturbed = any_disturbed(phases) ? "true" : "false";
  // Pretty: the member sits two spaces in, its members four, the phases six, one a line.
  const std::string member_break = pretty ? "\n    " : "";
  const std::string phase_break = pretty ? "\n      " : "";
  std::string out = "{" + member_break + "\"disturbed\":" + (pretty ? " " : "") + disturbed + "," +
                    member_break + "\"phases\":" + (pretty ? " " : "") + "[";
  for (std::size_t i = 0; i < phases.size(); ++i) {
    out += (i > 0 ? "," : "") + phase_break + phase_json(phases[i]);
  }
  // The break before ']' is added only after phases, so an empty list stays [] on the member's
  // line.
  if (!phases.empty()) out += member_break;
  out += "]";
  out += pretty ? "\n  }" : "}";
  return out;
}

std::string with_conditions_member(const std::string& document,
                                   const std::vector<PhaseConditions>& phases) {
  // Any line break marks a pretty document, and the member is then written to match its
  // indentation.
  const bool pretty = document.find('\n') != std::string::npos;
  const std::string member =
      (pretty ? "\"conditions\": " : "\"conditions\":") + format_conditions_json(phases, pretty);
  return insert_member(document, member, pretty);
}

std::string format_precision_json_with_conditions(const std::vector<PrecisionResult>& results) {
  // An empty list gives [] with no line breaks.
  if (results.empty()) return "[]";
  std::string out = "[";
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i > 0) out += ",";
    const std::vector<PhaseConditions> phase{bench_conditions(
        precision_display_name(results[i].type, results[i].fp16_emulated), results[i].result)};
    // Each row gets only its own phase, in compact form, appended inside the row object.
    out += "\n  " + insert_member(format_precision_row_json(results[i]),
                                  "\"conditions\":" + format_conditions_json(phase, false), false);
  }
  out += "\n]";
  return out;
}

}  // namespace vantorel
