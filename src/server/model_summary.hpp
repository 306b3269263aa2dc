#pragma once
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/http/router.hpp"
#include "server/storage.hpp"

namespace vantorel {

// Count, extremes, quartiles and median of one headline figure. Quartiles and median are
// interpolated between the two nearest values (the position (n - 1) × p in ascending order),
// so the median of an even count is the mean of the middle two.
struct FigureStats {
  std::int64_t count = 0;
  double min = 0.0;
  double q1 = 0.0;
  double median = 0.0;
  double q3 = 0.0;
  double max = 0.0;
  std::vector<double> values;  // ascending
};

// The statistics of `values` (any order); all zero for none.
FigureStats figure_stats(std::vector<double> values);

// The headline figures of one stored document of benchmark mode `mode`, by the names the
// client compares: "st_score", "mt_score", "overall_score", "st_gflops", "mt_gflops" of a
// compute result, "gflops_<type>" of a precision comparison, "bandwidth_<level>" of a cache
// result with its levels, "gflops" of an array mode. Members that are missing or not numbers
// are left out.
std::map<std::string, double> payload_figures(const std::string& mode,
                                              const nlohmann::json& document);

// The modes a summary may be asked for: the stored documents' benchmark modes.
bool summary_mode_known(const std::string& mode);

// The answer of GET /api/cpus/{vendor}/{model}/summary for the documents of `query`.
nlohmann::json model_summary_json(const ModelResultsQuery& query,
                                  const std::vector<std::string>& documents);

// GET /api/cpus/{vendor}/{model}/summary?kind=MODE[&precision=TYPE][&threads=N]: the newest
// released results (at most 1000) of the model, the mode and, when given, the element type
// and thread count, as count and per-figure statistics with the values themselves.
void handle_model_summary(Storage& storage, const HttpRequest& req, HttpResponse& res);
// The route pattern; its two groups are the vendor and the model (which may hold a "/").
inline constexpr const char* kModelSummaryRoute = R"(/api/cpus/([^/]+)/(.+)/summary)";

}  // namespace vantorel
