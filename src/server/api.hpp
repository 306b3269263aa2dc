#pragma once
#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "server/rate_limit.hpp"
#include "server/storage.hpp"

namespace httplib {
class Server;
}

namespace vantorel {

struct ApiSettings {
  std::size_t max_body = 65536;
  double rate_per_second = 5.0;  // submissions per client address; 0 turns the limit off
  double rate_burst = 20.0;
  std::string admin_token;   // empty: DELETE /api/results/{id} is off
  int read_timeout_sec = 5;  // a sender that stalls, or an idle connection, is closed after this
};

// What the routes share; lives as long as the server that the routes are registered on.
struct ApiContext {
  ApiContext(Storage& storage_in, const ApiSettings& settings_in)
      : storage(storage_in),
        settings(settings_in),
        limiter(settings_in.rate_per_second, settings_in.rate_burst) {}

  Storage& storage;
  ApiSettings settings;
  RateLimiter limiter;
};

// Body limit, time-outs, JSON error bodies for every status of 400 and above that a handler
// left without a body, and one log line per request on standard error.
void configure_server(httplib::Server& server, const ApiSettings& settings);

// POST /api/submit, GET /api/results, /api/results.csv, /api/results/{id}, /api/cpus,
// /healthz and DELETE /api/results/{id}. Pages register their routes on the same server.
// A database that cannot answer in time gives 503 with Retry-After and a JSON error body.
void register_api_routes(httplib::Server& server, ApiContext& context);

// A stored result as the read API shows it (everything but the client address); the parsed
// original document is added under "document" when asked for.
nlohmann::json result_json(const StoredResult& result, bool with_document);

// The answer of GET /healthz: 200 {"status":"ok"}, or 503 {"status":"unavailable","error":
// what failed,"read":...,"write":...} with each probe's failure, or "ok" where it passed.
std::pair<int, nlohmann::json> health_answer(const HealthReport& report);

// A new result id: 24 lower-case hexadecimal digits from the system's random source.
std::string new_result_id();

// Filters, sort and page of a list request; false with `error` set for a bad parameter.
bool parse_result_query(const std::multimap<std::string, std::string>& params, ResultQuery& query,
                        std::string& error);

// Constant-time comparison of two secrets.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace vantorel
