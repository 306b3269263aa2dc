#pragma once
#include <optional>
#include <string>

#include "server/http/router.hpp"
#include "server/pages/views.hpp"

namespace vantorel {

// What the pages read. The server implements it over the results database; every member
// may be called from many threads at once.
class PageSource {
 public:
  virtual ~PageSource() = default;
  // One page of the leaderboard for an already validated query, with the filter choices
  // and the CPU model ranking.
  virtual LeaderboardView leaderboard(const LeaderboardQuery& query) = 0;
  virtual std::optional<ResultView> result(const std::string& id) = 0;
  // Empty optional when no result of that model is stored.
  virtual std::optional<CpuModelView> cpu_model(const std::string& vendor,
                                                const std::string& model) = 0;
};

// Registers GET /, /results/<id>, /compare, /cpus/<vendor>/<model> and /style.css. Every
// answer carries page_headers() and a charset; unknown ids and models answer 404 with a
// page, a refused comparison 400, a database that cannot answer in time 503 with a page and
// Retry-After.
void add_page_routes(Router& server, PageSource& source);

}  // namespace vantorel
