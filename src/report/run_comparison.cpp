/*
 * Reads a stored results document back, takes its headline figures, and compares a run's figures
 * either with that baseline or with a server's summary of results for the same processor model.
 * The outcome is rendered as text or as JSON, or spliced into a results document. headline_figures
 * recognises the kind of document from the members present and hands it to one extractor per kind.
 * A missing or mistyped member throws invalid_argument through not_ours, and read_baseline_file
 * turns that into a BaselineError naming the path. Figures are matched between runs by key alone,
 * and compare_figure serves both comparisons.
 */
#include "report/run_comparison.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <memory>
#include <sstream>

#include "core/json_escape.hpp"
#include "report/text_format.hpp"

namespace vantorel {
namespace {

// Also used by read_whole_file, so every rejection reads as "baseline <path> is not a results
// document …".
constexpr const char* kNotOurs = "not a results document written by vantorel --output=json";

[[noreturn]] void not_ours(const std::string& detail) {
  throw std::invalid_argument(std::string(kNotOurs) + " (" + detail + ")");
}

// `where` names the enclosing object, and it appears only in the error message.
const JsonValue& member(const JsonValue& object, const char* key, const char* where) {
  const JsonValue* value = object.find(key);
  if (value == nullptr) not_ours(std::string("no \"") + key + "\" in " + where);
  return *value;
}

double number_at(const JsonValue& object, const char* key, const char* where) {
  const JsonValue& value = member(object, key, where);
  if (!value.is_number()) not_ours(std::string("\"") + key + "\" in " + where + " is not a number");
  return value.number;
}

std::string text_at(const JsonValue& object, const char* key, const char* where) {
  const JsonValue& value = member(object, key, where);
  if (!value.is_string()) not_ours(std::string("\"") + key + "\" in " + where + " is not a text");
  return value.text;
}

std::uint32_t threads_of(double value) {
  // Negative, NaN or too-large values give 0; fractions are truncated, so 7.9 becomes 7.
  return value >= 0 && value < 4294967296.0 ? static_cast<std::uint32_t>(value) : 0;
}

// The figures come from "baseline.single_core", "baseline.all_cores" and the top-level
// "overall_score"; the thread count is taken from "all_cores".
RunFigures compute_figures(const JsonValue& doc) {
  RunFigures run;
  run.kind.mode = "compute";
  const JsonValue& baseline = member(doc, "baseline", "the document");
  const JsonValue& single = member(baseline, "single_core", "\"baseline\"");
  const JsonValue& all = member(baseline, "all_cores", "\"baseline\"");
  run.threads = threads_of(number_at(all, "threads", "\"all_cores\""));
  run.figures = {
      {"st_score", "Single-thread score", "points", number_at(single, "score", "\"single_core\"")},
      {"mt_score", "Multi-thread score", "points", number_at(all, "score", "\"all_cores\"")},
      {"overall_score", "Overall score", "points", number_at(doc, "overall_score", "the document")},
      {"st_gflops", "Single-thread GFLOPS", "GFLOPS",
       number_at(single, "gflops", "\"single_core\"")},
      {"mt_gflops", "Multi-thread GFLOPS", "GFLOPS", number_at(all, "gflops", "\"all_cores\"")},
  };
  return run;
}

RunFigures cache_figures(const JsonValue& doc) {
  RunFigures run;
  run.kind.mode = "cache";
  run.threads = threads_of(number_at(doc, "threads", "the document"));
  const JsonValue& levels = member(doc, "levels", "the document");
  if (!levels.is_array()) not_ours("\"levels\" is not a list");
  for (const JsonValue& level : levels.items) {
    // Each level's name becomes part of the key and the label; for example, a level "L2" gives key
    // "bandwidth_L2" and label "L2 bandwidth".
    const std::string name = text_at(level, "level", "a level");
    run.figures.push_back({"bandwidth_" + name, name + " bandwidth", "GB/s",
                           number_at(level, "bandwidth_gbs", "a level")});
  }
  return run;
}

RunFigures array_mode_figures(const JsonValue& doc, const JsonValue& measured) {
  RunFigures run;
  run.kind.mode = text_at(measured, "mode", "\"measured\"");
  run.kind.precision = text_at(measured, "precision", "\"measured\"");
  run.threads = threads_of(number_at(measured, "threads", "\"measured\""));
  const JsonValue& results = member(doc, "results", "the document");
  // Exactly one result is required; its rates are combined with the bandwidth and thread count
  // from "measured".
  if (!results.is_array() || results.items.size() != 1) not_ours("\"results\" is not one result");
  const JsonValue& result = results.items.front();
  const bool integer = run.kind.precision == "int8";
  // The key stays "gflops" even for int8, where only the label and unit change to GOPS, so integer
  // and float runs share a key.
  run.figures = {
      {"gflops", integer ? "GOPS" : "GFLOPS", integer ? "GOPS" : "GFLOPS",
       number_at(result, "gflops_avg", "the result")},
      {"bandwidth_gbs", "Bandwidth", "GB/s", number_at(measured, "bandwidth_gbs", "\"measured\"")},
      {"mlups", "MLUP/s", "MLUP/s", number_at(result, "mlups_avg", "the result")},
  };
  return run;
}

RunFigures precision_figures(const JsonValue& rows) {
  RunFigures run;
  run.kind.mode = "precision_all";
  // An empty array is refused, as is any element that is not an object with "times".
  if (rows.items.empty()) not_ours("an empty list");
  for (const JsonValue& row : rows.items) {
    if (!row.is_object() || row.find("times") == nullptr) not_ours("a list of other records");
    const std::string type = text_at(row, "precision", "a result");
    const bool integer = type == "int8";
    run.figures.push_back({"gflops_" + type, type + (integer ? " GOPS" : " GFLOPS"),
                           integer ? "GOPS" : "GFLOPS", number_at(row, "gflops_avg", "a result")});
  }
  return run;
}

// Reads in 64 KiB chunks. A short read ends the loop, either at end of file or on an error, and
// ferror tells the two apart afterwards.
std::string read_whole_file(const std::string& path) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
  if (!file) {
    throw BaselineError("baseline " + path + " cannot be read: " + std::strerror(errno));
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    text.append(buffer, n);
    if (n < sizeof buffer) break;
    // Far beyond any document the program writes: the file is something else.
    if (text.size() > (std::size_t{16} << 20)) {
      throw BaselineError("baseline " + path + " is " + kNotOurs + " (larger than 16 MiB)");
    }
  }
  if (std::ferror(file.get()) != 0) {
    throw BaselineError("baseline " + path + " cannot be read: " + std::strerror(errno));
  }
  return text;
}

std::string number_text(double value, const std::string& unit) {
  // Scores in points are shown as whole numbers; every other unit is shown with 2 decimals.
  return format_fixed(value, unit == "points" ? 0 : 2);
}

// JSON has no NaN or infinity: such a value is written as null.
std::string json_number(double value, int decimals) {
  return std::isfinite(value) ? format_fixed(value, decimals) : "null";
}

}  // namespace

std::string describe_run_kind(const RunKind& kind) {
  if (kind.mode == "precision_all") return "precision comparison";
  if (kind.precision.empty()) return kind.mode;
  // Gives the mode followed by the precision in brackets; a kind with no precision is just its
  // mode.
  return kind.mode + " (" + kind.precision + ")";
}

RunFigures headline_figures(const JsonValue& document) {
  // A top-level array is what format_precision_json writes. An object with "precision_results" is
  // what with_comparison_member makes of such an array.
  if (document.is_array()) return precision_figures(document);
  if (!document.is_object()) not_ours("not an object");
  if (const JsonValue* rows = document.find("precision_results"); rows != nullptr) {
    if (!rows->is_array()) not_ours("\"precision_results\" is not a list");
    return precision_figures(*rows);
  }
  // The checks run in this order and the first match wins, so a document that holds several of
  // these members is read by the earliest one.
  if (const JsonValue* type = document.find("benchmark_type");
      type != nullptr && type->is_string() && type->text == "compute") {
    return compute_figures(document);
  }
  if (const JsonValue* mode = document.find("mode");
      mode != nullptr && mode->is_string() && mode->text == "cache") {
    return cache_figures(document);
  }
  if (const JsonValue* measured = document.find("measured");
      measured != nullptr && measured->is_object() && document.find("results") != nullptr) {
    return array_mode_figures(document, *measured);
  }
  // not_ours never returns, so the function needs no final return.
  not_ours("none of the members that name a benchmark");
}

RunFigures read_baseline_file(const std::string& path, const RunKind& expected) {
  const std::string text = read_whole_file(path);
  // A file holding only white space is reported as empty rather than as a JSON error.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    throw BaselineError("baseline " + path + " is empty");
  }
  JsonValue document;
  try {
    document = parse_json(text);
  } catch (const JsonParseError& e) {
    // at_end separates a file cut off inside a value from one that is malformed.
    if (e.at_end) throw BaselineError("baseline " + path + " is truncated: " + e.what());
    throw BaselineError("baseline " + path + " is not JSON: " + e.what());
  }
  RunFigures figures;
  try {
    figures = headline_figures(document);
  } catch (const std::invalid_argument& e) {
    // The message from not_ours starts with kNotOurs, so it reads on from "baseline <path> is".
    // Other exception types pass through unchanged.
    throw BaselineError("baseline " + path + " is " + e.what());
  }
  // A baseline from a different mode or precision is refused rather than compared.
  if (!(figures.kind == expected)) {
    throw BaselineError("baseline " + path + " holds a " + describe_run_kind(figures.kind) +
                        " run; this run is " + describe_run_kind(expected));
  }
  return figures;
}

// Requires a numeric "count" and an object "figures". Each member of "figures" becomes one
// FigureSummary under its member name, in document order.
ModelSummary model_summary_from_json(const JsonValue& answer) {
  ModelSummary summary;
  const JsonValue* count = answer.find("count");
  const JsonValue* figures = answer.find("figures");
  if (count == nullptr || !count->is_number() || figures == nullptr || !figures->is_object()) {
    throw std::invalid_argument("the server's answer is not a model summary");
  }
  // Counts beyond any real database are refused before the conversion, which they would
  // overflow.
  const auto count_of = [](double value) {
    // The negated form also refuses NaN, for which both comparisons are false.
    if (!(value >= 0 && value < 1e15)) {
      throw std::invalid_argument("the server's summary holds an impossible count");
    }
    return static_cast<std::int64_t>(value);
  };
  summary.count = count_of(count->number);
  for (const JsonMember& entry : figures->members) {
    const std::string& key = entry.key;
    const JsonValue& stats = entry.value;
    FigureSummary figure;
    const auto field = [&](const char* name) {
      const JsonValue* value = stats.find(name);
      if (value == nullptr || !value->is_number()) {
        throw std::invalid_argument("the server's summary of " + key + " lacks \"" + name + "\"");
      }
      return value->number;
    };
    figure.count = count_of(field("count"));
    figure.min = field("min");
    figure.q1 = field("q1");
    figure.median = field("median");
    figure.q3 = field("q3");
    figure.max = field("max");
    // "values" is optional. Non-numeric entries are skipped, and the list is sorted ascending
    // because percentile_among searches it with binary search.
    if (const JsonValue* values = stats.find("values"); values != nullptr && values->is_array()) {
      for (const JsonValue& value : values->items) {
        if (value.is_number()) figure.values.push_back(value.number);
      }
      std::sort(figure.values.begin(), figure.values.end());
    }
    summary.figures.emplace_back(key, std::move(figure));
  }
  return summary;
}

bool RunComparison::any_below() const {
  // False when there are no rows.
  return std::any_of(rows.begin(), rows.end(),
                     [](const FigureComparison& row) { return row.below; });
}

namespace {

FigureComparison compare_figure(const HeadlineFigure& figure, double baseline,
                                double threshold_percent) {
  FigureComparison row;
  row.figure = figure;
  row.baseline = baseline;
  // A baseline of 0 or below gives a ratio of 0.
  row.ratio_percent = baseline > 0 ? figure.value / baseline * 100.0 : 0.0;
  // Exactly the threshold passes, also when the binary forms of the decimal figures land a
  // rounding step below it (0.57 × 100 is 56.99999999999999).
  constexpr double kRounding = 1e-12;
  // Compared by multiplying instead of dividing. For example, a baseline of 200 with a threshold
  // of 90 and a value of 179 gives 17900 < 18000, which is below.
  row.below = figure.value * 100.0 < threshold_percent * baseline * (1.0 - kRounding);
  return row;
}

}  // namespace

RunComparison compare_with_baseline(const RunFigures& current, const RunFigures& baseline,
                                    double threshold_percent) {
  RunComparison comparison;
  comparison.threshold_percent = threshold_percent;
  comparison.compared = true;
  for (const HeadlineFigure& figure : current.figures) {
    const auto match =
        std::find_if(baseline.figures.begin(), baseline.figures.end(),
                     [&](const HeadlineFigure& other) { return other.key == figure.key; });
    // A figure missing from the baseline is skipped without a message; rows keep the current run's
    // figure order.
    if (match == baseline.figures.end()) continue;
    comparison.rows.push_back(compare_figure(figure, match->value, threshold_percent));
  }
  if (comparison.rows.empty()) {
    comparison.compared = false;
    comparison.note = "no figure of this run is in the baseline: nothing compared";
  }
  return comparison;
}

RunComparison compare_with_model(const RunFigures& current, const ModelSummary& summary,
                                 double threshold_percent) {
  RunComparison comparison;
  comparison.from_server = true;
  comparison.threshold_percent = threshold_percent;
  comparison.model_count = summary.count;
  // With too few results for the model, `compared` stays false and only the note explains why.
  if (summary.count < kMinModelResults) {
    comparison.note = "only " + std::to_string(summary.count) +
                      " result(s) of this processor model with these settings on the server; " +
                      std::to_string(kMinModelResults) + " are needed: nothing compared";
    return comparison;
  }
  comparison.compared = true;
  for (const HeadlineFigure& figure : current.figures) {
    const auto match = std::find_if(summary.figures.begin(), summary.figures.end(),
                                    [&](const auto& entry) { return entry.first == figure.key; });
    // Each figure also needs kMinModelResults of its own, since the summary's figures can have
    // fewer results than its total count.
    if (match == summary.figures.end() || match->second.count < kMinModelResults) continue;
    // The model median stands in as the baseline, so the ratio and the below flag are measured
    // against it.
    FigureComparison row = compare_figure(figure, match->second.median, threshold_percent);
    row.model = match->second;
    row.percentile = percentile_among(figure.value, match->second.values);
    comparison.rows.push_back(std::move(row));
  }
  if (comparison.rows.empty()) {
    comparison.compared = false;
    comparison.note = "no figure of this run has " + std::to_string(kMinModelResults) +
                      " results on the server: nothing compared";
  }
  return comparison;
}

// Equal values count half, as a mid-rank. For example, with [1, 2, 2, 3] and value 2: (1 + 2/2) /
// 4 × 100 = 50. A value above every entry gives 100, and an empty list gives 0.
double percentile_among(double value, const std::vector<double>& ascending) {
  if (ascending.empty()) return 0.0;
  const auto low = std::lower_bound(ascending.begin(), ascending.end(), value);
  const auto high = std::upper_bound(low, ascending.end(), value);
  const double below = static_cast<double>(low - ascending.begin());
  const double equal = static_cast<double>(high - low);
  return (below + equal / 2.0) / static_cast<double>(ascending.size()) * 100.0;
}

std::string format_comparison_text(const RunComparison& c) {
  std::ostringstream out;
  out << "\n";
  if (c.from_server) {
    out << "Comparison with the results server " << c.origin << "\n";
  } else {
    out << "Comparison with baseline " << c.origin << "\n";
  }
  // An uncompared result shows only the note; no table is printed.
  if (!c.compared) {
    out << "  " << c.note << "\n";
    return out.str();
  }
  if (c.from_server) {
    out << "  " << c.model_count << " results of this processor model; baseline is their median\n";
  }
  out << std::left << "  " << std::setw(22) << "Figure" << std::right << std::setw(12) << "This run"
      << std::setw(12) << (c.from_server ? "Median" : "Baseline") << std::setw(9) << "Ratio";
  if (c.from_server) out << std::setw(12) << "Percentile";
  out << "\n";
  for (const FigureComparison& row : c.rows) {
    // The unit is added in brackets unless the label already contains it or the unit is points.
    // For example, "L2 bandwidth" becomes "L2 bandwidth (GB/s)", while "GFLOPS" stays as it is.
    const bool unit_in_label =
        row.figure.label.find(row.figure.unit) != std::string::npos || row.figure.unit == "points";
    const std::string label =
        unit_in_label ? row.figure.label : row.figure.label + " (" + row.figure.unit + ")";
    // The ratio field is 8 wide plus the "%" sign, which matches the 9-wide "Ratio" heading.
    out << "  " << std::left << std::setw(22) << label << std::right << std::setw(12)
        << number_text(row.figure.value, row.figure.unit) << std::setw(12)
        << number_text(row.baseline, row.figure.unit) << std::setw(8)
        << format_fixed(row.ratio_percent, 1) << "%";
    if (c.from_server) out << std::setw(12) << format_fixed(row.percentile, 0);
    if (row.below) out << "  < below " << format_fixed(c.threshold_percent, 1) << "%";
    out << "\n";
  }
  return out.str();
}

std::string format_comparison_json(const RunComparison& c) {
  std::ostringstream out;
  // The origin is written under a key named after the source, "server" or "file", which repeats
  // the "source" value.
  out << "{\"source\":\"" << (c.from_server ? "server" : "file") << "\",\""
      << (c.from_server ? "server" : "file") << "\":\"" << json_escape(c.origin) << "\""
      << ",\"threshold_percent\":" << json_number(c.threshold_percent, 2)
      << ",\"compared\":" << (c.compared ? "true" : "false");
  // Model counts and the per-figure quartiles and percentile are written only for server
  // comparisons.
  if (c.from_server) out << ",\"model_count\":" << c.model_count;
  if (!c.note.empty()) out << ",\"note\":\"" << json_escape(c.note) << "\"";
  out << ",\"any_below\":" << (c.any_below() ? "true" : "false") << ",\"figures\":[";
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    const FigureComparison& row = c.rows[i];
    if (i > 0) out << ",";
    out << "{\"figure\":\"" << json_escape(row.figure.key) << "\",\"label\":\""
        << json_escape(row.figure.label) << "\",\"unit\":\"" << json_escape(row.figure.unit)
        << "\",\"this_run\":" << json_number(row.figure.value, 6)
        << ",\"baseline\":" << json_number(row.baseline, 6)
        << ",\"ratio_percent\":" << json_number(row.ratio_percent, 2)
        << ",\"below\":" << (row.below ? "true" : "false");
    if (c.from_server) {
      out << ",\"count\":" << row.model.count << ",\"min\":" << json_number(row.model.min, 6)
          << ",\"q1\":" << json_number(row.model.q1, 6)
          << ",\"median\":" << json_number(row.model.median, 6)
          << ",\"q3\":" << json_number(row.model.q3, 6)
          << ",\"max\":" << json_number(row.model.max, 6)
          << ",\"percentile\":" << json_number(row.percentile, 2);
    }
    out << "}";
  }
  out << "]}";
  return out.str();
}

std::string with_comparison_member(const std::string& document, const std::string& member_json) {
  const std::size_t first = document.find_first_not_of(" \t\r\n");
  // A top-level array gets wrapped in an object under "precision_results", which is the form
  // headline_figures reads back.
  if (first != std::string::npos && document[first] == '[') {
    std::string array = document;
    while (!array.empty() && (array.back() == '\n' || array.back() == ' ')) array.pop_back();
    return "{\n\"precision_results\": " + array + ",\n\"comparison_with\": " + member_json + "\n}";
  }
  const std::size_t close = document.rfind('}');
  // A document with no closing brace is returned unchanged.
  if (close == std::string::npos) return document;
  std::size_t end = close;
  while (end > 0 && (document[end - 1] == '\n' || document[end - 1] == ' ')) --end;
  // Treated as pretty when a newline comes before the closing brace; the compact row objects from
  // format_precision_row_json have none.
  const bool pretty = document.find('\n') < close;
  std::string result = document.substr(0, end);
  result += pretty ? ",\n  \"comparison_with\": " : ",\"comparison_with\":";
  result += member_json;
  result += pretty ? "\n" : "";
  result += document.substr(close);
  return result;
}

}  // namespace vantorel
