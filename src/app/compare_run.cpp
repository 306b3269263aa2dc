/*
 * Turns the --compare options into a plan before anything is measured. After the run, it sets this
 * run's headline figures against a baseline file, or against the results server's summary for the
 * same processor model, kind and thread count. It then writes the report with the comparison and
 * picks the exit status. prepare_comparison must run first, because its plan carries the run kind
 * and the already read baseline into report_with_comparison.
 */
#include "app/compare_run.hpp"

#include <iostream>

#include "app/sequences.hpp"
#include "report/text_format.hpp"
#include "submit/http_client.hpp"
#include "submit/results_url.hpp"

namespace vantorel {
namespace {

// Without --fail-below the table still marks figures this far below the baseline: further
// than the spread of repeated runs on a busy machine.
constexpr double kDefaultMarkPercent = 90.0;

// Strips spaces only, not tabs; an all-space string becomes empty. Padded vendor and model strings
// therefore give the same API path as unpadded ones.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// The model summary from the server, or the reason there is none.
bool fetch_model_summary(const std::string& base_url, const std::string& target,
                         ModelSummary& summary, std::string& error) {
  // Fails in one of three ways, each with its own text: a transport error, a status other than
  // 200, or a body that does not parse as a model summary. The parse error passes through
  // terminal_safe_text before it can be printed.
  const HttpAnswer answer = SubmissionClient().fetch(base_url, target);
  if (!answer.error.empty()) {
    error = answer.error;
    return false;
  }
  if (answer.status != 200) {
    error = "the server answered HTTP " + std::to_string(answer.status);
    return false;
  }
  try {
    summary = model_summary_from_json(parse_json(answer.body));
  } catch (const std::exception& e) {
    error = terminal_safe_text(e.what());
    return false;
  }
  return true;
}

}  // namespace

RunKind run_kind_of(const BenchConfig& config) {
  // Compute and cache runs have no element type, and --precision=all is one kind that covers every
  // type. Only the remaining array modes carry a precision.
  if (config.mode == BenchMode::Compute) return RunKind{"compute", ""};
  if (config.mode == BenchMode::Cache) return RunKind{"cache", ""};
  if (config.compare_all) return RunKind{"precision_all", ""};
  return RunKind{mode_name(config.mode), precision_name(config.precision)};
}

ComparisonPlan prepare_comparison(const BenchConfig& config) {
  ComparisonPlan plan;
  if (config.compare.empty()) return plan;
  plan.wanted = true;
  plan.kind = run_kind_of(config);
  // "server" is matched literally, so a baseline file with that name must be given with a path,
  // such as ./server.
  if (config.compare == "server") {
    plan.server = true;
    return plan;
  }
  plan.file = config.compare;
  plan.baseline = read_baseline_file(plan.file, plan.kind);
  return plan;
}

std::string model_summary_target(const std::string& vendor, const std::string& model,
                                 const RunKind& kind, std::uint32_t threads) {
  // For example, vendor "V", model " X1 ", kind mem/float and 8 threads give
  // /api/cpus/V/X1/summary?kind=mem&precision=float&threads=8.
  std::string target = "/api/cpus/" + percent_encode(trimmed(vendor)) + "/" +
                       percent_encode(trimmed(model)) +
                       "/summary?kind=" + percent_encode(kind.mode);
  if (!kind.precision.empty()) target += "&precision=" + percent_encode(kind.precision);
  target += "&threads=" + std::to_string(threads);
  return target;
}

int report_with_comparison(const ComparisonPlan& plan, const BenchConfig& config,
                           const CpuInfo& cpu, std::uint32_t threads,
                           const std::string& json_document, const std::string& report) {
  if (!plan.wanted) {
    std::cout << report << std::flush;
    return 0;
  }
  // --fail-below also becomes the marking threshold. Without it, the table marks figures below
  // 90%, and the exit status never depends on the comparison.
  const bool fail_below = config.fail_below > 0.0;
  const double threshold = fail_below ? config.fail_below : kDefaultMarkPercent;
  RunComparison comparison;
  comparison.threshold_percent = threshold;
  RunFigures current;
  bool measured = true;
  // A document without headline figures throws invalid_argument. That case is treated as a run
  // that measured nothing, and the comparison then carries only a note.
  try {
    current = headline_figures(parse_json(json_document));
  } catch (const std::invalid_argument&) {
    measured = false;  // an empty precision comparison: nothing to compare
  }
  if (current.threads == 0) current.threads = threads;

  std::string unavailable;
  if (!measured) {
    comparison.from_server = plan.server;
    comparison.origin = plan.server ? results_server_url(config.results_url) : plan.file;
    comparison.note = "the run measured nothing: nothing compared";
  } else if (plan.server) {
    const std::string base_url = results_server_url(config.results_url);
    ModelSummary summary;
    // On failure, `unavailable` holds the reason. Below, it decides whether the table is printed
    // and whether a warning is written.
    if (fetch_model_summary(
            base_url, model_summary_target(cpu.vendor, cpu.model, current.kind, current.threads),
            summary, unavailable)) {
      comparison = compare_with_model(current, summary, threshold);
    } else {
      comparison.from_server = true;
      comparison.threshold_percent = threshold;
      comparison.note = "the server could not be asked: " + unavailable;
    }
    // The origin is set after the branch because compare_with_model returns a new comparison that
    // replaces the one built above.
    comparison.origin = terminal_safe_text(base_url);
  } else {
    comparison = compare_with_baseline(current, plan.baseline, threshold);
    comparison.origin = plan.file;
  }

  // In CSV output the table goes to standard error, so standard output holds only the CSV. JSON
  // output always gets the comparison member, even when the server could not be asked.
  switch (config.output) {
    case OutputFormat::Json:
      std::cout << with_comparison_member(report, format_comparison_json(comparison));
      break;
    case OutputFormat::Csv:
      std::cout << report << std::flush;
      if (unavailable.empty()) std::cerr << format_comparison_text(comparison);
      break;
    case OutputFormat::Text:
      std::cout << report;
      if (unavailable.empty()) std::cout << format_comparison_text(comparison);
      break;
  }
  std::cout.flush();
  if (!unavailable.empty()) {
    std::cerr << "Warning: no comparison with the results server " << comparison.origin << ": "
              << unavailable << "\n";
  }
  if (!fail_below) return 0;
  // Under --fail-below, a comparison that could not be made fails the run just as a low figure
  // does. The message is the comparison's note, or a fixed text when the server was unreachable.
  if (!comparison.compared) {
    std::cerr << "Error: --fail-below: "
              << (unavailable.empty() ? comparison.note : "the comparison could not be made")
              << "\n";
    return kExitBelowBaseline;
  }
  if (comparison.any_below()) {
    std::cerr << "Error: a figure is below " << format_fixed(threshold, 1) << "% of the baseline\n";
    return kExitBelowBaseline;
  }
  return 0;
}

}  // namespace vantorel
