#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "report/json_reader.hpp"

namespace vantorel {

// What a results document measured; two documents compare only when these agree.
struct RunKind {
  std::string mode;       // "compute", "cache", "mem", "stencil", "matmul3d", "precision_all"
  std::string precision;  // the element type of an array mode ("float", ...); empty otherwise
  bool operator==(const RunKind&) const = default;
};

// "compute", "mem (float)", "precision comparison".
std::string describe_run_kind(const RunKind& kind);

// One figure that says how fast the machine is; larger is better for every one of them.
struct HeadlineFigure {
  std::string key;    // "st_score", "bandwidth_L2", "gflops_fp16", ...: the server's names
  std::string label;  // "Single-thread score", "L2 bandwidth", ...
  std::string unit;   // "points", "GFLOPS", "GOPS", "GB/s", "MLUP/s"
  double value = 0.0;
};

struct RunFigures {
  RunKind kind;
  std::uint32_t threads = 0;  // worker threads of the run; 0 when the document does not say
  std::vector<HeadlineFigure> figures;
};

// The headline figures of a document that `vantorel --output=json` wrote: scores and scalar
// GFLOPS of the compute test, bandwidth per level of the cache test, GFLOPS, bandwidth and
// MLUP/s of an array mode, GFLOPS per element type of the precision comparison (the bare
// array, or the object with "precision_results" written when a comparison was asked for).
// std::invalid_argument naming what is missing for any other document.
RunFigures headline_figures(const JsonValue& document);

// A baseline file that cannot be used; the message names the file and the reason.
class BaselineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads `path`, parses it and checks that it holds a run of `expected`. BaselineError.
RunFigures read_baseline_file(const std::string& path, const RunKind& expected);

// The server's statistics of one figure over the released results of a processor model.
struct FigureSummary {
  std::int64_t count = 0;
  double min = 0.0;
  double q1 = 0.0;
  double median = 0.0;
  double q3 = 0.0;
  double max = 0.0;
  std::vector<double> values;  // ascending
};

struct ModelSummary {
  std::int64_t count = 0;  // results of the model, kind and thread count
  std::vector<std::pair<std::string, FigureSummary>> figures;
};

// The answer of GET /api/cpus/{vendor}/{model}/summary. std::invalid_argument when it is
// not of that form.
ModelSummary model_summary_from_json(const JsonValue& answer);

// Fewer results of a model than this are too few to say what is normal for it.
inline constexpr std::int64_t kMinModelResults = 5;

struct FigureComparison {
  HeadlineFigure figure;       // this run's
  double baseline = 0.0;       // the file's figure, or the model's median
  double ratio_percent = 0.0;  // this run ÷ baseline × 100; 0 when the baseline is not positive
  bool below = false;          // under the threshold percent of the baseline
  // From the server only: the model's figure statistics and where this run lies among its
  // results, in percent (results below it, ties counted half).
  FigureSummary model;
  double percentile = 0.0;
};

struct RunComparison {
  bool from_server = false;
  std::string origin;              // the file name, or the server's base URL
  double threshold_percent = 0.0;  // the mark and --fail-below
  bool compared = false;           // false: see `note`
  std::string note;                // why nothing was compared
  std::int64_t model_count = 0;    // server: results of the model
  std::vector<FigureComparison> rows;

  bool any_below() const;
};

// Figures present in both, in this run's order. Exactly the threshold passes.
RunComparison compare_with_baseline(const RunFigures& current, const RunFigures& baseline,
                                    double threshold_percent);
// Against the model's medians; with fewer than kMinModelResults results nothing is compared.
RunComparison compare_with_model(const RunFigures& current, const ModelSummary& summary,
                                 double threshold_percent);

// Percent of `ascending` below `value`, equal values counted half; 0 for an empty list.
double percentile_among(double value, const std::vector<double>& ascending);

// The table printed after the report, starting with an empty line.
std::string format_comparison_text(const RunComparison& comparison);
// The "comparison_with" object, compact.
std::string format_comparison_json(const RunComparison& comparison);
// `document` (an object written by the program) with one more last member. A top-level
// array (the precision comparison) becomes {"precision_results": array, key: value}.
std::string with_comparison_member(const std::string& document, const std::string& member_json);

}  // namespace vantorel
