#pragma once
#include <string>

#include "core/run_config.hpp"
#include "platform/topology.hpp"
#include "report/run_comparison.hpp"

namespace vantorel {

// What --compare asked for, with the baseline file already read and checked.
struct ComparisonPlan {
  bool wanted = false;
  bool server = false;  // --compare=server
  std::string file;     // --compare=FILE
  RunKind kind;         // this run's
  RunFigures baseline;  // the file's figures
};

// The kind of run the options ask for: the mode, and the element type of an array mode.
RunKind run_kind_of(const BenchConfig& config);

// Reads and checks the baseline file, so that a wrong file is refused before anything is
// measured. BaselineError.
ComparisonPlan prepare_comparison(const BenchConfig& config);

// After the measurement: `json_document` is this run's report as --output=json writes it,
// `report` the report in the configured format. Writes the report with the comparison (the
// table after a text or CSV report, the CSV's on standard error; the "comparison_with"
// member in a JSON document) and returns 0, or kExitBelowBaseline when --fail-below was given
// and a figure is below it or the comparison could not be made. A server that cannot answer
// gives a warning on standard error and the report alone. `threads` stands in for a document
// that does not name its thread count.
int report_with_comparison(const ComparisonPlan& plan, const BenchConfig& config,
                           const CpuInfo& cpu, std::uint32_t threads,
                           const std::string& json_document, const std::string& report);

// The read API path of the summary of this run's processor model, kind and thread count.
std::string model_summary_target(const std::string& vendor, const std::string& model,
                                 const RunKind& kind, std::uint32_t threads);

}  // namespace vantorel
