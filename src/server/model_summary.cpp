/*
 * Serves per-model benchmark summaries. handle_model_summary checks the route groups and the query
 * parameters, builds a ModelResultsQuery, and fetches the stored documents for it;
 * model_summary_json then turns those documents into one statistics block per headline figure.
 * payload_figures decides, by mode, which numeric members of a document count, and figure_stats
 * sorts each figure's values and interpolates the quartiles. Documents that fail to parse
 * contribute no figures but still count in the top-level count.
 */
#include "server/model_summary.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "server/api.hpp"

namespace vantorel {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxNameLength = 256;
// Upper bound of the threads filter.
constexpr std::int64_t kMaxThreads = 1 << 20;
constexpr std::int64_t kMaxSummaryResults = 1000;

// Needs a non-empty ascending vector; the position (n − 1)·p splits into an index and a fraction.
// For {1, 2, 3, 4}, p = 0.25 gives position 0.75, so 1 + (2 − 1)·0.75 = 1.75, and p = 0.5 gives
// 1.5, so 2.5. above is clamped so p = 1 reads the last value.
double quantile(const std::vector<double>& ascending, double p) {
  const double position = static_cast<double>(ascending.size() - 1) * p;
  const auto below = static_cast<std::size_t>(std::floor(position));
  const std::size_t above = std::min(below + 1, ascending.size() - 1);
  const double fraction = position - static_cast<double>(below);
  return ascending[below] + (ascending[above] - ascending[below]) * fraction;
}

// Non-finite values are left out along with non-numbers, so NaN or infinity never reach the sort;
// a later value under the same key overwrites an earlier one.
void add_number(std::map<std::string, double>& figures, const std::string& key, const json& object,
                const char* member) {
  if (!object.is_object()) return;
  const auto found = object.find(member);
  if (found == object.end() || !found->is_number()) return;
  const double value = found->get<double>();
  if (std::isfinite(value)) figures[key] = value;
}

}  // namespace

FigureStats figure_stats(std::vector<double> values) {
  FigureStats stats;
  // No values give all zeros without calling quantile, which needs at least one value.
  if (values.empty()) return stats;
  std::sort(values.begin(), values.end());
  stats.count = static_cast<std::int64_t>(values.size());
  stats.min = values.front();
  stats.max = values.back();
  stats.q1 = quantile(values, 0.25);
  stats.median = quantile(values, 0.5);
  stats.q3 = quantile(values, 0.75);
  stats.values = std::move(values);
  return stats;
}

std::map<std::string, double> payload_figures(const std::string& mode, const json& document) {
  std::map<std::string, double> figures;
  if (!document.is_object()) return figures;
  // value() falls back to an empty object when results is missing; a results member of another
  // type is passed through, and add_number then ignores it.
  const json results = document.value("results", json::object());
  if (mode == "compute") {
    for (const char* key : {"st_score", "mt_score", "overall_score", "st_gflops", "mt_gflops"}) {
      add_number(figures, key, results, key);
    }
  } else if (mode == "precision_all") {
    if (!results.is_object()) return figures;
    const json rows = results.value("precision_results", json::array());
    if (!rows.is_array()) return figures;
    for (const json& row : rows) {
      if (row.is_object() && row.contains("precision") && row["precision"].is_string()) {
        // Each row with a string precision yields gflops_<precision>; rows repeating a precision
        // keep the last one's value.
        add_number(figures, "gflops_" + row["precision"].get<std::string>(), row, "gflops_avg");
      }
    }
  } else if (mode == "cache") {
    // Cache levels are read from the top of the document, not from results.
    const json levels = document.value("cache_levels", json::array());
    if (!levels.is_array()) return figures;
    for (const json& level : levels) {
      if (level.is_object() && level.contains("level") && level["level"].is_string()) {
        add_number(figures, "bandwidth_" + level["level"].get<std::string>(), level,
                   "bandwidth_gbs");
      }
    }
  } else {
    // mem, stencil, matmul3d and any other mode read results.gflops_avg.
    add_number(figures, "gflops", results, "gflops_avg");
  }
  return figures;
}

bool summary_mode_known(const std::string& mode) {
  return mode == "compute" || mode == "precision_all" || mode == "cache" || mode == "mem" ||
         mode == "stencil" || mode == "matmul3d";
}

json model_summary_json(const ModelResultsQuery& query, const std::vector<std::string>& documents) {
  std::map<std::string, std::vector<double>> values;
  for (const std::string& text : documents) {
    // Parsing without exceptions: a malformed document is skipped here but still counted in the
    // answer's count.
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded()) continue;
    for (const auto& [key, value] : payload_figures(query.mode, document)) {
      values[key].push_back(value);
    }
  }
  json figures = json::object();
  // Each list is moved into figure_stats, which sorts it; the map gives the figures in key order.
  for (auto& [key, list] : values) {
    const FigureStats stats = figure_stats(std::move(list));
    figures[key] = json{{"count", stats.count},   {"min", stats.min}, {"q1", stats.q1},
                        {"median", stats.median}, {"q3", stats.q3},   {"max", stats.max},
                        {"values", stats.values}};
  }
  json body = {{"cpu_vendor", query.cpu_vendor},
               {"cpu_model", query.cpu_model},
               {"kind", query.mode},
               {"count", static_cast<std::int64_t>(documents.size())},
               {"figures", std::move(figures)}};
  if (!query.precision.empty()) body["precision"] = query.precision;
  if (query.threads != 0) body["threads"] = query.threads;
  return body;
}

void handle_model_summary(Storage& storage, const HttpRequest& req, HttpResponse& res) {
  ModelResultsQuery query;
  // Groups 1 and 2 of the route pattern; the model group may contain a "/".
  query.cpu_vendor = req.matches[1].str();
  query.cpu_model = req.matches[2].str();
  query.limit = kMaxSummaryResults;
  if (query.cpu_vendor.size() > kMaxNameLength || query.cpu_model.size() > kMaxNameLength) {
    send_error(res, 400, "Vendor or model name too long");
    return;
  }
  query.mode = req.get_param_value("kind");
  if (!summary_mode_known(query.mode)) {
    send_error(res, 400,
               "kind must be one of compute, precision_all, cache, mem, "
               "stencil, matmul3d");
    return;
  }
  query.precision = req.get_param_value("precision");
  // An empty precision passes, since all_of over nothing is true; otherwise it must be 1 to 16
  // lowercase letters or digits.
  if (query.precision.size() > 16 ||
      !std::all_of(query.precision.begin(), query.precision.end(),
                   [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'); })) {
    send_error(res, 400, "Invalid precision");
    return;
  }
  if (req.has_param("threads")) {
    const std::string text = req.get_param_value("threads");
    std::int64_t threads = 0;
    // from_chars must consume the whole text and the value must lie in 1 to 1 << 20: "8" passes,
    // while "8x", "+8", "0" and "2000000" are refused.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), threads);
    if (error != std::errc() || end != text.data() + text.size() || threads < 1 ||
        threads > kMaxThreads) {
      send_error(res, 400, "threads must be a whole number from 1");
      return;
    }
    query.threads = threads;
  }
  // The stored documents are limited to kMaxSummaryResults by the query built above.
  send_json(res, 200, model_summary_json(query, storage.model_documents(query)));
}

}  // namespace vantorel
