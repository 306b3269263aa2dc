/*
 * Serves the results API on the router. Each route lambda passes the shared ApiContext to a
 * handler that checks the request, calls Storage and answers through send_json or send_error, so
 * every body is JSON except the CSV export and the empty 204 of a delete. A submission passes the
 * per-address limiter, the Content-Type check and verify_submission, in that order. Only then does
 * it get an id, a receive time and the client address and get inserted. Admin-only actions go
 * through require_admin, which compares the Bearer token with same_secret, and configure_server
 * gives JSON bodies to bodiless error answers and to handler exceptions.
 */
#include "server/api.hpp"

#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <stdexcept>

#include "core/utf8.hpp"
#include "server/http/http_server.hpp"
#include "server/model_summary.hpp"
#include "server/screen.hpp"
#include "server/shown_text.hpp"
#include "server/time_text.hpp"
#include "server/unavailable.hpp"
#include "server/verify.hpp"

namespace vantorel {

using nlohmann::json;

// The dump is compact and does not escape non-ASCII. The replace handler swaps bytes that are not
// valid UTF-8 for U+FFFD instead of letting dump throw, so stored client text cannot turn an
// answer into a 500.
void send_json(HttpResponse& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void send_error(HttpResponse& res, int status, const std::string& message) {
  send_json(res, status, json{{"error", message}});
}

namespace {

void send_unavailable(HttpResponse& res) {
  send_error(res, 503, "The results database is unavailable; try again later");
}

// Text for the error handler in configure_server, chosen by the status the router left. With
// max_body 65536, a 413 reads "Request body larger than 65536 bytes". An unlisted 503 gets
// "Internal server error" and an unlisted 403 gets "Request refused".
std::string default_error_text(int status, std::size_t max_body) {
  switch (status) {
    case 400:
      return "Bad request";
    case 404:
      return "Not found";
    case 405:
      return "Method not allowed";
    case 413:
      return "Request body larger than " + std::to_string(max_body) + " bytes";
    case 414:
      return "Request URI too long";
    case 415:
      return "Content-Type must be application/json";
    case 429:
      return "Too many requests";
    default:
      return status >= 500 ? "Internal server error" : "Request refused";
  }
}

template <typename T>
json optional_json(const std::optional<T>& value) {
  // An absent optional becomes JSON null, so the member is still present in the answer.
  return value ? json(*value) : json(nullptr);
}

// Media types are case-insensitive, so the type is lowered before the comparison.
// "Application/JSON; charset=utf-8" is cut to "Application/JSON" and lowers to a match. Spaces and
// tabs are dropped anywhere in the type, not only at its ends.
bool is_json_content_type(const std::string& value) {
  // "application/json", optionally with parameters such as a charset.
  const std::string base = value.substr(0, value.find(';'));
  std::string trimmed;
  for (char ch : base) {
    if (ch != ' ' && ch != '\t')
      trimmed += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return trimmed == "application/json";
}

template <typename T>
std::string csv_number(const std::optional<T>& value) {
  // The JSON dumper writes a present number. An absent one leaves the cell empty rather than
  // writing null or zero.
  return value ? json(*value).dump() : std::string();
}

// The cheapest checks run first: the limiter runs before the Content-Type check and
// verify_submission, so a flooding address is refused before its body is parsed. The id, receive
// time and client address are set by the server only after verification.
void handle_submit(ApiContext& context, const HttpRequest& req, HttpResponse& res) {
  if (!context.limiter.allow(req.remote_addr)) {
    res.set_header("Retry-After", "1");
    send_error(res, 429, "Too many submissions from this address; try again later");
    return;
  }
  if (!is_json_content_type(req.get_header_value("Content-Type"))) {
    send_error(res, 415, "Content-Type must be application/json");
    return;
  }
  Verification verification = verify_submission(req.body);
  // verify_submission reports success as status 0. Any other value is the HTTP status to answer
  // with, along with its error text.
  if (verification.status != 0) {
    send_error(res, verification.status, verification.error);
    return;
  }
  StoredResult& result = verification.result;
  result.id = new_result_id();
  result.received_at_ms = now_ms();
  result.client_address = req.remote_addr;
  std::string existing_id;
  // A duplicate answers 409 and names the id already stored, so the client can point to that
  // result.
  if (context.storage.insert_reviewed(result, existing_id, kReviewPeers, held_for_review) ==
      InsertOutcome::Duplicate) {
    send_json(res, 409, json{{"error", "This result was already submitted"}, {"id", existing_id}});
    return;
  }
  json answer{{"id", result.id}};
  // held is read after insert_reviewed and is added only when true, so an ordinary accepted result
  // answers just {"id":...}.
  if (result.held) answer["held"] = true;
  send_json(res, 201, answer);
}

// The admin token travels as "Authorization: Bearer <token>"; moderation is off without one.
bool is_admin(const ApiContext& context, const HttpRequest& req) {
  // With an empty configured token, no request is admin, whatever its header says.
  const std::string& token = context.settings.admin_token;
  if (token.empty()) return false;
  const std::string authorization = req.get_header_value("Authorization");
  constexpr std::string_view scheme = "Bearer ";
  // The scheme match is exact and case-sensitive, so "bearer x" or a header shorter than "Bearer "
  // fails here.
  if (authorization.compare(0, scheme.size(), scheme) != 0) return false;
  // same_secret is used instead of ==, so the time taken does not depend on how many leading bytes
  // of the token match.
  return same_secret(std::string_view(authorization).substr(scheme.size()), token);
}

// Answers 404 when moderation is off and 401 without the admin token; true when the
// request may go on.
bool require_admin(const ApiContext& context, const HttpRequest& req,
                   HttpResponse& res) {
  // Without a token, the moderation routes answer 404 before any credential is looked at.
  if (context.settings.admin_token.empty()) {
    send_error(res, 404, "Moderation is not enabled on this server");
    return false;
  }
  if (!is_admin(context, req)) {
    // The 401 carries a challenge naming the scheme that is_admin accepts.
    res.set_header("WWW-Authenticate", "Bearer");
    send_error(res, 401, "A valid admin token is required");
    return false;
  }
  return true;
}

void handle_list(ApiContext& context, const HttpRequest& req, HttpResponse& res) {
  ResultQuery query;
  std::string error;
  // Parsing stops at the first bad parameter, and its message becomes the 400 body.
  if (!parse_result_query(req.params, query, error)) {
    send_error(res, 400, error);
    return;
  }
  // Listing held results needs the admin. When require_admin returns false, it has already written
  // the 404 or 401.
  if (query.held && !require_admin(context, req, res)) return;
  json items = json::array();
  for (const auto& result : context.storage.query(query)) {
    items.push_back(result_json(result, false));
  }
  // total comes from a separate count call on the same query, while results holds only what query
  // returns. sort is echoed back as its name.
  send_json(res, 200,
            json{{"total", context.storage.count(query)},
                 {"limit", query.limit},
                 {"offset", query.offset},
                 {"sort", result_sort_name(query.sort)},
                 {"results", std::move(items)}});
}

void handle_csv(ApiContext& context, const HttpRequest& req, HttpResponse& res) {
  ResultQuery query;
  std::string error;
  if (!parse_result_query(req.params, query, error)) {
    send_error(res, 400, error);
    return;
  }
  // Held results in the export need the admin, as in the JSON list.
  if (query.held && !require_admin(context, req, res)) return;
  // Only the text columns go through csv_text_field: the numeric ones are written from numbers.
  std::string csv =
      "id,kind,mode,precision,nickname,cpu_vendor,cpu_model,logical_cores,physical_cores,"
      "threads,overall_score,st_score,mt_score,st_gflops,mt_gflops,gflops,gflops_fp64,"
      "gflops_fp32,gflops_fp16,gflops_int8,gflops_fp4,os_version,session_id,received_at,"
      "bandwidth_gbs\n";
  // Each row carries 25 fields in the header's order. A column added to one list must go at the
  // same place in the other.
  for (const auto& r : context.storage.query(query)) {
    const std::string fields[] = {
        csv_text_field(r.id),
        csv_text_field(r.kind),
        csv_text_field(r.mode),
        csv_text_field(r.precision),
        csv_text_field(r.nickname),
        csv_text_field(r.cpu_vendor),
        csv_text_field(shown_text(r.cpu_model)),
        std::to_string(r.logical_cores),
        std::to_string(r.physical_cores),
        std::to_string(r.threads),
        csv_number(r.overall_score),
        csv_number(r.st_score),
        csv_number(r.mt_score),
        csv_number(r.st_gflops),
        csv_number(r.mt_gflops),
        csv_number(r.gflops),
        csv_number(r.gflops_fp64),
        csv_number(r.gflops_fp32),
        csv_number(r.gflops_fp16),
        csv_number(r.gflops_int8),
        csv_number(r.gflops_fp4),
        csv_text_field(r.os_version),
        csv_text_field(r.session_id),
        iso_time(r.received_at_ms),
        csv_number(r.bandwidth_gbs),
    };
    bool first = true;
    // Fields are joined with commas. Text fields arrive already quoted where they need it.
    for (const auto& field : fields) {
      if (!first) csv += ',';
      csv += field;
      first = false;
    }
    csv += '\n';
  }
  // The body is the CSV text, with an explicit UTF-8 charset instead of JSON.
  res.status = 200;
  res.set_content(csv, "text/csv; charset=utf-8");
}

void handle_get(ApiContext& context, const HttpRequest& req, HttpResponse& res) {
  // matches[1] is the id captured by the route's pattern: 1 to 64 lower-case hex digits.
  const auto result = context.storage.get(req.matches[1].str());
  // A held result is the admin's alone; to anyone else it does not exist.
  if (!result || (result->held && !is_admin(context, req))) {
    send_error(res, 404, "No result with this id");
    return;
  }
  // A single result includes the submitted document, both parsed and as raw text.
  json body = result_json(*result, true);
  json session = json::array();
  // The other results that share this session id are listed by id, with the result itself left
  // out.
  for (const auto& other : context.storage.session_results(result->session_id)) {
    if (other.id != result->id) session.push_back(other.id);
  }
  body["session_results"] = std::move(session);
  send_json(res, 200, body);
}

json stats_json(const std::optional<ScoreStats>& stats) {
  // A CPU without scores in that class shows null instead of a best/median object.
  if (!stats) return nullptr;
  return json{{"best", stats->best}, {"median", stats->median}};
}

void handle_cpus(ApiContext& context, HttpResponse& res) {
  json list = json::array();
  for (const auto& cpu : context.storage.cpu_summaries()) {
    // cpu_model goes through shown_text here, as it does in result_json and the CSV, so all three
    // show the model the same way.
    list.push_back(json{{"cpu_vendor", cpu.cpu_vendor},
                        {"cpu_model", std::string(shown_text(cpu.cpu_model))},
                        {"count", cpu.result_count},
                        {"compute_count", cpu.compute_count},
                        {"overall", stats_json(cpu.overall)},
                        {"single_thread", stats_json(cpu.single_thread)},
                        {"multi_thread", stats_json(cpu.multi_thread)}});
  }
  send_json(res, 200, json{{"cpus", std::move(list)}});
}

void handle_delete(ApiContext& context, const HttpRequest& req, HttpResponse& res) {
  if (!require_admin(context, req, res)) return;
  // remove reports whether the id was found, so an unknown or already deleted id answers 404.
  if (!context.storage.remove(req.matches[1].str())) {
    send_error(res, 404, "No result with this id");
    return;
  }
  // A 204 has no body, so no content is set.
  res.status = 204;
}

void handle_release(ApiContext& context, const HttpRequest& req, HttpResponse& res) {
  if (!require_admin(context, req, res)) return;
  const std::string id = req.matches[1].str();
  // A false release means no such id. A successful release answers the id with held false.
  if (!context.storage.release(id)) {
    send_error(res, 404, "No result with this id");
    return;
  }
  send_json(res, 200, json{{"id", id}, {"held", false}});
}

}  // namespace

bool same_secret(std::string_view a, std::string_view b) {
  // Every byte of the longer text is looked at whatever the contents.
  const std::size_t n = std::max(a.size(), b.size());
  // Starting at 1 when the sizes differ stops the zero padding below from making "ab" equal to
  // "ab" followed by a NUL byte.
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    // Past the end of the shorter text, its byte is read as zero, so the loop runs over the longer
    // length either way.
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    // Differences are OR-ed in without branching or stopping early, and any set bit makes the
    // result false.
    difference = static_cast<unsigned char>(difference | (x ^ y));
  }
  return difference == 0;
}

std::string csv_text_field(std::string_view text) {
  std::string value;
  value.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t code_point = 0;
    // A length of 0 is treated as a byte that does not start a valid sequence. That byte is
    // replaced and skipped on its own, so the loop always advances.
    const std::size_t length = utf8_sequence_length(text, i, code_point);
    // C0 controls, DEL and the C1 range 0x80–0x9F count as control characters. Tab, LF and CR are
    // kept.
    const bool control = code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
    if (length == 0 || (control && code_point != '\t' && code_point != '\n' && code_point != '\r')) {
      value += "\xEF\xBF\xBD";
    } else {
      value.append(text.substr(i, length));
    }
    i += length == 0 ? 1 : length;
  }
  // The formula check runs on the cleaned text, so a leading control character already turned into
  // U+FFFD no longer triggers it. "=SUM(A1)" becomes "'=SUM(A1)".
  if (!value.empty() && std::string_view("=+-@\t\r").find(value[0]) != std::string_view::npos) {
    value.insert(value.begin(), '\'');
  }
  // A cell with no comma, quote or line break is returned unquoted.
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char ch : value) {
    // Quotes are doubled inside the quoted cell, so say "hi" becomes "say ""hi""".
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  quoted += '"';
  return quoted;
}

std::string new_result_id() {
  unsigned char bytes[12];
  std::size_t filled = 0;
  // getrandom may fill fewer bytes than asked, so it is called again until all 12 are filled.
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      // An interrupted call is retried. Any other failure throws, and inside a handler that throw
      // reaches the exception handler, which answers 500.
      if (errno == EINTR) continue;
      throw std::runtime_error("no random source for result ids");
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  // Each byte gives two hex digits, high nibble first, so 12 bytes make 24 characters; 0x0f gives
  // "0f".
  for (unsigned char byte : bytes) {
    id += kHex[byte >> 4];
    id += kHex[byte & 15];
  }
  return id;
}

// The public view of a stored result: client_address is not included, and an empty session_id
// shows as null.
json result_json(const StoredResult& r, bool with_document) {
  json body{
      {"id", r.id},
      {"kind", r.kind},
      {"mode", r.mode},
      {"precision", r.precision},
      {"nickname", r.nickname},
      {"cpu",
       {{"vendor", r.cpu_vendor},
        {"model", std::string(shown_text(r.cpu_model))},
        {"arch", r.cpu_arch},
        {"logical_cores", r.logical_cores},
        {"physical_cores", r.physical_cores},
        {"socket_count", r.socket_count}}},
      {"threads", r.threads},
      {"overall_score", optional_json(r.overall_score)},
      {"st_score", optional_json(r.st_score)},
      {"mt_score", optional_json(r.mt_score)},
      {"st_gflops", optional_json(r.st_gflops)},
      {"mt_gflops", optional_json(r.mt_gflops)},
      {"gflops", optional_json(r.gflops)},
      {"gflops_by_precision",
       {{"fp64", optional_json(r.gflops_fp64)},
        {"fp32", optional_json(r.gflops_fp32)},
        {"fp16", optional_json(r.gflops_fp16)},
        {"int8", optional_json(r.gflops_int8)},
        {"fp4", optional_json(r.gflops_fp4)}}},
      {"bandwidth_gbs", optional_json(r.bandwidth_gbs)},
      {"os_version", r.os_version},
      {"session_id", r.session_id.empty() ? json(nullptr) : json(r.session_id)},
      {"received_at", iso_time(r.received_at_ms)},
      {"hardware_fingerprint", r.fingerprint},
      {"token", r.token},
      {"held", r.held},
      {"disturbed", r.disturbed},
      // The figures as stored (read_conditions made them); null for a document without them.
      {"conditions",
       r.conditions.empty() ? json(nullptr) : json::parse(r.conditions, nullptr, false)},
  };
  // Both the parsed document and its exact stored text are sent. Parsing runs with exceptions off.
  if (with_document) {
    // Stored documents passed verification, so they parse.
    body["document"] = json::parse(r.document, nullptr, false);
    body["document_text"] = r.document;
  }
  return body;
}

std::pair<int, json> health_answer(const HealthReport& report) {
  // Any failed probe gives 503. The error text names the read failure when there is one, else the
  // write failure, and read and write each show "ok" or their own message.
  if (report.healthy()) return {200, json{{"status", "ok"}}};
  const std::string error = !report.read.empty()
                                ? "The database cannot be read: " + report.read
                                : "The database cannot be written: " + report.write;
  return {503, json{{"status", "unavailable"},
                    {"error", error},
                    {"read", report.read.empty() ? "ok" : report.read},
                    {"write", report.write.empty() ? "ok" : report.write}}};
}

// Fills query from the request parameters. Members keep their ResultQuery defaults when a
// parameter is absent or empty. Checks run in order, and the first bad one sets error and returns
// false.
bool parse_result_query(const std::multimap<std::string, std::string>& params, ResultQuery& query,
                        std::string& error) {
  const auto text = [&](const char* name) -> std::string {
    const auto found = params.find(name);
    // A missing parameter reads as empty text, the same as one given with no value.
    return found == params.end() ? std::string() : found->second;
  };
  const auto integer = [&](const char* name, std::int64_t low, std::int64_t high,
                           std::int64_t& out) {
    const std::string value = text(name);
    // An empty value leaves the caller's default in out.
    if (value.empty()) return true;
    std::int64_t number = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    // from_chars accepts no '+' sign and no spaces. "10" passes, "10abc" fails the end check, and
    // limit=0 fails the range with "Parameter limit must be an integer from 1 to …".
    if (ec != std::errc() || end != value.data() + value.size() || number < low || number > high) {
      error = std::string("Parameter ") + name + " must be an integer from " + std::to_string(low) +
              " to " + std::to_string(high);
      return false;
    }
    out = number;
    return true;
  };
  query.kind = text("kind");
  // kind is the only filter checked against a fixed set. mode, cpu, cpu_model, nickname and
  // session are taken as given.
  if (!query.kind.empty() && query.kind != "compute" && query.kind != "precision" &&
      query.kind != "single") {
    error = "Parameter kind must be compute, precision or single";
    return false;
  }
  query.mode = text("mode");
  query.cpu = text("cpu");
  query.cpu_model = text("cpu_model");
  query.nickname = text("nickname");
  query.session_id = text("session");
  const std::string held = text("held");
  // held and clean accept 1/true or 0/false, and any other non-empty value is refused.
  if (held == "1" || held == "true") {
    query.held = true;
  } else if (!held.empty() && held != "0" && held != "false") {
    error = "Parameter held must be 0 or 1";
    return false;
  }
  const std::string clean = text("clean");
  if (clean == "1" || clean == "true") {
    query.clean_only = true;
  } else if (!clean.empty() && clean != "0" && clean != "false") {
    error = "Parameter clean must be 0 or 1";
    return false;
  }
  const std::string sort = text("sort");
  if (!sort.empty()) {
    const auto parsed = parse_result_sort(sort);
    // An unknown sort name is refused rather than falling back to the default order.
    if (!parsed) {
      error =
          "Parameter sort must be newest, overall, st, mt, gflops, fp64, fp32, fp16, int8, fp4 "
          "or bandwidth";
      return false;
    }
    query.sort = *parsed;
  }
  // && parses offset only after limit has passed, so at most one range error is reported. offset
  // is capped at 2^40.
  return integer("limit", 1, kMaxResultLimit, query.limit) &&
         integer("offset", 0, std::int64_t{1} << 40, query.offset);
}

void configure_server(Router& router, const ApiSettings& settings) {
  const std::size_t max_body = settings.max_body;
  // max_body is captured by value, so the handler does not need settings to outlive this call. The
  // handler answers res.status with a JSON {"error":...} body.
  router.set_error_handler([max_body](const HttpRequest&, HttpResponse& res) {
    send_error(res, res.status, default_error_text(res.status, max_body));
  });
  router.set_exception_handler([](const HttpRequest& req, HttpResponse& res,
                                  std::exception_ptr error) {
    std::string what = "unknown";
    try {
      // The exception is rethrown only to read its message. A non-std exception leaves "unknown"
      // in the log line, and the client sees only the generic 500 text.
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    write_log_line("Error: " + req.method + " " + req.path + ": " + what);
    send_error(res, 500, "Internal server error");
  });
}

void register_api_routes(Router& http_server, ApiContext& context) {
  // Routes are added through AnsweringUnavailable, with send_unavailable as its answer. The
  // lambdas capture context by reference, so context must outlive http_server.
  AnsweringUnavailable server(http_server, send_unavailable);
  server.Post("/api/submit", [&context](const HttpRequest& req, HttpResponse& res) {
    handle_submit(context, req, res);
  });
  server.Get("/api/results", [&context](const HttpRequest& req, HttpResponse& res) {
    handle_list(context, req, res);
  });
  server.Get("/api/results.csv", [&context](const HttpRequest& req, HttpResponse& res) {
    handle_csv(context, req, res);
  });
  // Only 1 to 64 lower-case hex digits match the id pattern, and anything else does not reach this
  // handler.
  server.Get(R"(/api/results/([0-9a-f]{1,64}))",
             [&context](const HttpRequest& req, HttpResponse& res) {
               handle_get(context, req, res);
             });
  server.Delete(R"(/api/results/([0-9a-f]{1,64}))",
                [&context](const HttpRequest& req, HttpResponse& res) {
                  handle_delete(context, req, res);
                });
  server.Post(R"(/api/results/([0-9a-f]{1,64})/release)",
              [&context](const HttpRequest& req, HttpResponse& res) {
                handle_release(context, req, res);
              });
  server.Get("/api/cpus", [&context](const HttpRequest&, HttpResponse& res) {
    handle_cpus(context, res);
  });
  server.Get(kModelSummaryRoute, [&context](const HttpRequest& req, HttpResponse& res) {
    handle_model_summary(context.storage, req, res);
  });
  server.Get("/healthz", [&context](const HttpRequest&, HttpResponse& res) {
    const auto [status, body] = health_answer(context.storage.check_health());
    // Retry-After is sent only with a 503, using the shared kUnavailableRetryAfterSec.
    if (status == 503) res.set_header("Retry-After", std::to_string(kUnavailableRetryAfterSec));
    send_json(res, status, body);
  });
}

}  // namespace vantorel
