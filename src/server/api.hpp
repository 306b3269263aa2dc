#pragma once
#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "server/rate_limit.hpp"
#include "server/storage.hpp"

#include "server/http/router.hpp"

namespace vantorel {

struct ApiSettings {
  std::size_t max_body = 65536;
  double rate_per_second = 5.0;  // submissions per client address; 0 turns the limit off
  double rate_burst = 20.0;
  std::string admin_token;  // empty: DELETE /api/results/{id} is off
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

// JSON error bodies for every status of 400 and above that a handler or the transport left
// without a body; a handler's exception is logged and answered 500.
void configure_server(Router& router, const ApiSettings& settings);

// POST /api/submit, GET /api/results, /api/results.csv, /api/results/{id}, /api/cpus,
// /api/cpus/{vendor}/{model}/summary,
// /healthz, DELETE /api/results/{id} and POST /api/results/{id}/release. Results held for
// review are left out of every list and answer 404 to all but the admin token, which also
// lists them (held=1) and releases them. Pages register their routes on the same server.
// A database that cannot answer in time gives 503 with Retry-After and a JSON error body.
void register_api_routes(Router& server, ApiContext& context);

// A JSON answer (text that is not UTF-8 replaced), and an error answer {"error": message}.
void send_json(HttpResponse& res, int status, const nlohmann::json& body);
void send_error(HttpResponse& res, int status, const std::string& message);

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

// One CSV cell of submitted text. Control characters other than tab and line ends, and bytes
// that are not UTF-8, become U+FFFD, so that no NUL or escape sequence reaches the file; a
// cell that starts with = + - @ tab or carriage return gets an apostrophe in front so that
// spreadsheets do not run it as a formula; a cell holding a comma, quote or line break is
// quoted. Numeric columns are written from numbers and do not come here, so -5 stays a number.
std::string csv_text_field(std::string_view text);

// Constant-time comparison of two secrets.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace vantorel
