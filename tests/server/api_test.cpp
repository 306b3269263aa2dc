/*
 * Drives the results HTTP API end to end. Each fixture test starts a server on a loopback port,
 * backed by a fresh SQLite file in a temporary directory. Tests talk to it through the fixture
 * HTTP helpers, or through a raw socket for the deadline checks. They cover storing and reading
 * documents, refusals, lists, CSV and per-CPU summaries, admin deletion, held outliers, rate
 * limiting, deadlines and concurrent submissions. A few plain tests check csv_text_field and
 * same_secret alone.
 */
#include "server/api.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "server/pages/seed_payloads.hpp"
#include "server/verify.hpp"
#include "submit/http_client.hpp"
#include "server_fixtures.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::cache_document;
using testing::compute_document;
using testing::http_delete;
using testing::http_get;
using testing::http_post;
using testing::http_post_empty;
using testing::HttpAnswer;
using testing::InProcessServer;
using testing::mem_document;
using testing::precision_document;
using testing::single_document;
using testing::TempDir;

// Parses with exceptions turned off, so a body that is not JSON yields a discarded value here
// rather than throwing.
json body_of(const HttpAnswer& answer) { return json::parse(answer.body, nullptr, false); }

// A SQLite database and the API on a loopback port.
class ApiTest : public ::testing::Test {
 protected:
  // The server is given *storage_, so storage is opened first. Member order (dir_, storage_,
  // server_) destroys the server, then the storage, then the temporary directory, and restarts
  // reset them in that same order.
  void start(ApiSettings settings, HttpLimits limits = short_deadlines()) {
    storage_ = open_storage("sqlite:" + dir_.path() + "/results.db");
    server_ = std::make_unique<InProcessServer>(*storage_, settings, limits);
  }
  void SetUp() override {
    ApiSettings settings;
    // A rate of zero lets the many submissions of these tests through, as the eighty in
    // ConcurrentSubmissionsGetDistinctIds show. The admin token enables the delete, release and
    // held-list routes.
    settings.rate_per_second = 0;
    settings.admin_token = "s3cret-token";
    start(settings);
  }
  // One-second deadlines let the slow-sender test see the server hang up well within its 9-second
  // bound.
  static HttpLimits short_deadlines() {
    HttpLimits limits;
    limits.head_timeout = 1s;
    limits.body_timeout = 1s;
    limits.idle_timeout = 1s;
    return limits;
  }
  std::string url() const { return server_->base_url(); }

  TempDir dir_;
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<InProcessServer> server_;
};

// Connects to the server, sends `data` and returns what comes back until it closes or
// `wait` passes.
std::string raw_exchange(int port, const std::string& data, std::chrono::milliseconds wait) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  if (!data.empty()) {
    // MSG_NOSIGNAL makes a send on a connection the server already closed return an error instead
    // of raising SIGPIPE and ending the test process.
    EXPECT_EQ(send(fd, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
  }
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Each poll waits only for the time left, so the exchange stops at the deadline even if data
  // keeps arriving in small pieces.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    // recv returns zero or less when the server closed or reset the connection. The "<closed>"
    // marker lets callers tell this apart from running out of time, which leaves no marker.
    if (got <= 0) {
      received += "<closed>";
      break;
    }
    received.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return received;
}

TEST_F(ApiTest, StoresAClientDocumentAndServesItBack) {
  const std::string document = compute_document(0, "sess-1");
  const HttpAnswer created = http_post(url(), "/api/submit", document);
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.content_type, "application/json");
  // A new document gets a 24-character id, which later reads use in the item path.
  const std::string id = body_of(created)["id"];
  EXPECT_EQ(id.size(), 24u);

  // A precision document with the same session text is linked, so the compute result lists the
  // partner's id under session_results.
  const HttpAnswer partner = http_post(url(), "/api/submit", precision_document(0, "sess-1"));
  ASSERT_EQ(partner.status, 201) << partner.body;
  const std::string partner_id = body_of(partner)["id"];

  const HttpAnswer got = http_get(url(), "/api/results/" + id);
  ASSERT_EQ(got.status, 200);
  const json record = body_of(got);
  EXPECT_EQ(record["document_text"], document);
  EXPECT_EQ(record["document"]["integrity"], json::parse(document)["integrity"]);
  EXPECT_EQ(record["kind"], "compute");
  EXPECT_EQ(record["session_results"], json::array({partner_id}));
  // The record carries the exact text sent and the parsed document, but no client address.
  EXPECT_FALSE(record.contains("client_address"));

  // The same document sent again is refused with 409 and an error, and the answer points back to
  // the first id instead of storing a copy.
  const HttpAnswer replay = http_post(url(), "/api/submit", document);
  EXPECT_EQ(replay.status, 409);
  EXPECT_EQ(body_of(replay)["id"], id);
  EXPECT_TRUE(body_of(replay)["error"].is_string());
}

TEST_F(ApiTest, RefusalsCarryTheirStatusAndAnErrorText) {
  const std::string single = single_document();
  std::string edited = single;
  // Replaces the 17-character member text, moving gflops_max from 80.5 to 81.5 without touching
  // the digests, so the integrity check refuses it with 422.
  edited.replace(edited.find("\"gflops_max\":80.5"), 17, "\"gflops_max\":81.5");
  struct Case {
    std::string name;
    std::string body;
    std::string content_type;
    int status;
    std::string error;
  };
  // Each refusal's error must contain the given fragment. A content type with a charset parameter
  // is still accepted. A 1 MiB body is refused with 413 even though its spaces are not valid JSON,
  // so the size check comes first.
  const Case cases[] = {
      {"malformed JSON", "{\"nickname\":", "application/json", 400, "Malformed JSON"},
      {"missing member", "{\"benchmark\":{}}", "application/json", 400,
       "Missing member: benchmark.mode"},
      {"edited value", edited, "application/json", 422, "Integrity check failed: "},
      {"form body", single, "application/x-www-form-urlencoded", 415, "application/json"},
      {"json with charset", single_document(1), "application/json; charset=utf-8", 201, ""},
      {"1 MiB body", std::string(1 << 20, ' '), "application/json", 413, "larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpAnswer answer = http_post(url(), "/api/submit", c.body, c.content_type);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    const json body = body_of(answer);
    // Only refusals are checked for an error member; the accepted charset case has none.
    if (c.status >= 400) {
      ASSERT_TRUE(body.is_object() && body["error"].is_string()) << answer.body;
      EXPECT_NE(body["error"].get<std::string>().find(c.error), std::string::npos) << answer.body;
    }
  }
  // Unknown ids and paths answer 404. Out-of-range or unknown query values (limit=500, sort=name,
  // kind=other, offset=-1) answer 400, and every one of them carries a JSON error.
  for (const auto& [path, status] : {std::pair<std::string, int>{"/api/results/ffff", 404},
                                     {"/api/results/NOT-AN-ID", 404},
                                     {"/nowhere", 404},
                                     {"/api/results?limit=500", 400},
                                     {"/api/results?sort=name", 400},
                                     {"/api/results?kind=other", 400},
                                     {"/api/results?offset=-1", 400}}) {
    SCOPED_TRACE(path);
    const HttpAnswer answer = http_get(url(), path);
    EXPECT_EQ(answer.status, status);
    EXPECT_TRUE(body_of(answer)["error"].is_string()) << answer.body;
  }
}

TEST_F(ApiTest, ListsCsvCpusAndHealth) {
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(http_post(url(), "/api/submit", compute_document(i)).status, 201);
  ASSERT_EQ(http_post(url(), "/api/submit", single_document()).status, 201);

  // total counts all three compute documents, while limit=2 caps the page at two, sorted by
  // overall score with the highest first.
  const json list = body_of(http_get(url(), "/api/results?kind=compute&sort=overall&limit=2"));
  EXPECT_EQ(list["total"], 3);
  ASSERT_EQ(list["results"].size(), 2u);
  EXPECT_GE(list["results"][0]["overall_score"].get<int>(),
            list["results"][1]["overall_score"].get<int>());
  // List entries leave out the full document, which only the single-result GET returns.
  EXPECT_FALSE(list["results"][0].contains("document"));

  // cpu=fixture matches all four results, and every CSV line ends in a newline: one header plus
  // four rows gives 5.
  const HttpAnswer csv = http_get(url(), "/api/results.csv?cpu=fixture");
  EXPECT_EQ(csv.status, 200);
  EXPECT_EQ(csv.content_type, "text/csv; charset=utf-8");
  EXPECT_EQ(std::count(csv.body.begin(), csv.body.end(), '\n'), 5);
  EXPECT_EQ(csv.body.rfind("id,kind,mode,", 0), 0u);

  // All four results share one CPU, so there is one group counting 4, three of them compute
  // results, with a numeric median overall score.
  const json cpus = body_of(http_get(url(), "/api/cpus"));
  ASSERT_EQ(cpus["cpus"].size(), 1u);
  EXPECT_EQ(cpus["cpus"][0]["count"], 4);
  EXPECT_EQ(cpus["cpus"][0]["compute_count"], 3);
  EXPECT_TRUE(cpus["cpus"][0]["overall"]["median"].is_number());

  EXPECT_EQ(http_get(url(), "/healthz").status, 200);
}

// Main-memory bandwidth in lists and the CSV; a CPU model sent with blanks around it is shown
// without them while the stored document keeps it as sent.
TEST_F(ApiTest, ShowsBandwidthAndTrimmedCpuModels) {
  const std::string padded = " \t Fixture CPU @ 3.00GHz \r\n";
  ASSERT_EQ(http_post(url(), "/api/submit", cache_document()).status, 201);
  const HttpAnswer mem = http_post(url(), "/api/submit", mem_document(0, padded));
  ASSERT_EQ(mem.status, 201) << mem.body;
  ASSERT_EQ(http_post(url(), "/api/submit", single_document()).status, 201);

  // Sorting by bandwidth lists two of the three submissions: the cache run first with the higher
  // bandwidth_gbs, then the mem run.
  const json list = body_of(http_get(url(), "/api/results?sort=bandwidth"));
  EXPECT_EQ(list["sort"], "bandwidth");
  ASSERT_EQ(list["results"].size(), 2u);
  EXPECT_EQ(list["results"][0]["mode"], "cache");
  EXPECT_EQ(list["results"][1]["mode"], "mem");
  EXPECT_GT(list["results"][0]["bandwidth_gbs"].get<double>(),
            list["results"][1]["bandwidth_gbs"].get<double>());
  EXPECT_EQ(list["results"][1]["cpu"]["model"], "Fixture CPU @ 3.00GHz");

  // The record's cpu.model is trimmed, while document.cpu.model keeps the blanks as sent.
  const json record =
      body_of(http_get(url(), "/api/results/" + body_of(mem)["id"].get<std::string>()));
  EXPECT_EQ(record["cpu"]["model"], "Fixture CPU @ 3.00GHz");
  EXPECT_EQ(record["document"]["cpu"]["model"], padded);

  // The padded and unpadded model texts stay two separate groups, though both show the trimmed
  // name.
  const json cpus = body_of(http_get(url(), "/api/cpus"));
  ASSERT_EQ(cpus["cpus"].size(), 2u);  // two stored texts, shown alike
  for (const json& cpu : cpus["cpus"]) EXPECT_EQ(cpu["cpu_model"], "Fixture CPU @ 3.00GHz");

  const std::string csv = http_get(url(), "/api/results.csv?sort=bandwidth").body;
  const std::string header = csv.substr(0, csv.find('\n'));
  EXPECT_EQ(header.substr(header.rfind(',') + 1), "bandwidth_gbs");
  // Searching backward from size-2 skips the final newline, so this takes the whole last row;
  // bandwidth_gbs is its last column, as in the header.
  const std::string last_row = csv.substr(csv.rfind('\n', csv.size() - 2) + 1);
  EXPECT_NE(last_row.find(",mem,float,fixture,GenuineIntel,Fixture CPU @ 3.00GHz,"),
            std::string::npos)
      << last_row;
  EXPECT_EQ(last_row.substr(last_row.rfind(',') + 1), "4.02653184\n");
}

TEST_F(ApiTest, DeleteNeedsTheAdminToken) {
  const std::string id = body_of(http_post(url(), "/api/submit", single_document()))["id"];
  // An empty token, a wrong one, one character too many and one too few all get 401; a prefix or
  // an extension of the real token does not match.
  for (const std::string token : {"", "wrong", "s3cret-token2", "s3cret-toke"}) {
    SCOPED_TRACE(token);
    const HttpAnswer answer = http_delete(url(), "/api/results/" + id, token);
    EXPECT_EQ(answer.status, 401);
    EXPECT_TRUE(body_of(answer)["error"].is_string());
  }
  // Refused deletes leave the result readable. After the real delete, both reading it and deleting
  // it again answer 404.
  EXPECT_EQ(http_get(url(), "/api/results/" + id).status, 200);
  EXPECT_EQ(http_delete(url(), "/api/results/" + id, "s3cret-token").status, 204);
  EXPECT_EQ(http_get(url(), "/api/results/" + id).status, 404);
  EXPECT_EQ(http_delete(url(), "/api/results/" + id, "s3cret-token").status, 404);
}

TEST_F(ApiTest, DeleteIsOffWithoutAnAdminToken) {
  // The server is reset before the storage it was given, then both restart with no admin token
  // configured.
  server_.reset();
  storage_.reset();
  ApiSettings settings;
  settings.rate_per_second = 0;
  start(settings);
  const std::string id = body_of(http_post(url(), "/api/submit", single_document()))["id"];
  // With no configured token, delete, release and the held list answer 404 whatever token is sent,
  // and the result stays readable.
  EXPECT_EQ(http_delete(url(), "/api/results/" + id, "").status, 404);
  EXPECT_EQ(http_delete(url(), "/api/results/" + id, "anything").status, 404);
  EXPECT_EQ(http_post_empty(url(), "/api/results/" + id + "/release", "anything").status, 404);
  EXPECT_EQ(http_get(url(), "/api/results?held=1", "anything").status, 404);
  EXPECT_EQ(http_get(url(), "/api/results/" + id).status, 200);
}

TEST_F(ApiTest, ImplausibleFiguresAreRefusedWhateverTheDigestsSay) {
  // Documents of the client's own builders: digests and scores agree with the figures.
  const seed::SeedModel two_cores{"GenuineIntel", "Two-core CPU", 2, 2, 1000.0};
  struct Case {
    std::string name;
    std::string document;
    std::string error;
  };
  // Both documents carry matching digests and scores, so the 422 must come from the limits on
  // figures and texts. Each error has to begin with the given prefix.
  const Case cases[] = {
      {"1000 GFLOPS on one core", seed::compute_payload(two_cores, 1.0, 1, "me", ""),
       "Member results.gflops_avg must be at most 56 (scalar FP64"},
      {"60,000-character nickname",
       seed::compute_payload(seed::seed_models()[0], 1.0, 2, std::string(60000, 'n'), ""),
       "Member nickname must be at most 64 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpAnswer answer = http_post(url(), "/api/submit", c.document);
    EXPECT_EQ(answer.status, 422) << answer.body;
    EXPECT_EQ(body_of(answer)["error"].get<std::string>().rfind(c.error, 0), 0u) << answer.body;
  }
  // Neither refused document reaches storage.
  EXPECT_EQ(storage_->count(ResultQuery{}), 0);
}

TEST_F(ApiTest, AResultFarFromItsModelIsHeldUntilTheAdminReleasesIt) {
  // Five released cache runs at about 77.5 GFLOPS; then one at 577.25, more than three times.
  for (int i = 0; i < 5; ++i) {
    const HttpAnswer answer = http_post(url(), "/api/submit", single_document(i));
    ASSERT_EQ(answer.status, 201);
    EXPECT_FALSE(body_of(answer).contains("held")) << answer.body;
  }
  const HttpAnswer created = http_post(url(), "/api/submit", single_document(4000));
  ASSERT_EQ(created.status, 201) << created.body;
  // A held result is still stored and answered with 201, now marked held true; the five earlier
  // answers had no held member at all.
  EXPECT_EQ(body_of(created)["held"], true);
  const std::string id = body_of(created)["id"];
  // The client reads the answer as a stored result with its id.
  const SubmissionResult seen_by_client =
      interpret_response("HTTP/1.1 201 Created\r\nContent-Type: application/json\r\n\r\n" +
                         created.body);
  EXPECT_TRUE(seen_by_client.success);
  EXPECT_EQ(seen_by_client.result_id, id);
  const std::string item = "/api/results/" + id;
  const std::string token = "s3cret-token";

  // Hidden from everyone but the admin token.
  const auto public_total = [&] {
    return body_of(http_get(url(), "/api/results?kind=single"))["total"].get<int>();
  };
  EXPECT_EQ(public_total(), 5);
  // Without a token, or with a wrong one, the held item answers 404 as if absent; the admin token
  // reads it with held true.
  EXPECT_EQ(http_get(url(), item).status, 404);
  EXPECT_EQ(http_get(url(), item, "wrong").status, 404);
  const HttpAnswer as_admin = http_get(url(), item, token);
  ASSERT_EQ(as_admin.status, 200);
  EXPECT_EQ(body_of(as_admin)["held"], true);
  EXPECT_EQ(http_get(url(), "/api/results.csv").body.find(id), std::string::npos);
  // The per-CPU count also leaves the held result out.
  EXPECT_EQ(body_of(http_get(url(), "/api/cpus"))["cpus"][0]["count"], 5);

  // The admin lists held results; nobody else does.
  for (const std::string bearer : {"", "wrong"}) {
    SCOPED_TRACE(bearer);
    // With the admin token configured, a missing or wrong bearer gets 401 on these routes, not the
    // 404 they give when no token is set.
    EXPECT_EQ(http_get(url(), "/api/results?held=1", bearer).status, 401);
    EXPECT_EQ(http_get(url(), "/api/results.csv?held=1", bearer).status, 401);
    EXPECT_EQ(http_post_empty(url(), item + "/release", bearer).status, 401);
  }
  // held=1 is the accepted form; "yes" is a 400 even with the admin token.
  EXPECT_EQ(http_get(url(), "/api/results?held=yes", token).status, 400);
  const json held = body_of(http_get(url(), "/api/results?held=1", token));
  EXPECT_EQ(held["total"], 1);
  ASSERT_EQ(held["results"].size(), 1u);
  EXPECT_EQ(held["results"][0]["id"], id);
  EXPECT_NE(http_get(url(), "/api/results.csv?held=1", token).body.find(id), std::string::npos);

  // Released, it is an ordinary result; releasing twice does no harm, an unknown id is 404.
  EXPECT_EQ(http_post_empty(url(), "/api/results/ffff/release", token).status, 404);
  const HttpAnswer released = http_post_empty(url(), item + "/release", token);
  EXPECT_EQ(released.status, 200);
  EXPECT_EQ(body_of(released)["held"], false);
  EXPECT_EQ(http_post_empty(url(), item + "/release", token).status, 200);
  EXPECT_EQ(http_get(url(), item).status, 200);
  EXPECT_EQ(public_total(), 6);
  EXPECT_EQ(body_of(http_get(url(), "/api/results?held=1", token))["total"], 0);
}

TEST(CsvTextField, NeutralisesFormulasAndReplacesControlBytes) {
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  // A leading =, +, -, @ or tab gets an apostrophe in front. Commas, quotes, CR and LF make the
  // field quoted, with inner quotes doubled, so "\r=1" is both prefixed and quoted. Control
  // characters, DEL and invalid bytes each become one replacement. Valid multibyte UTF-8 passes
  // through unchanged.
  const Case cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"=1+1", "'=1+1"},
      {"+1", "'+1"},
      {"-5", "'-5"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\t=1", "'\t=1"},
      {"\r=1", "\"'\r=1\""},
      {"a=1", "a=1"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {std::string("nul\0byte", 8), "nul" + replacement + "byte"},
      {"\x1b[31mred", replacement + "[31mred"},
      {"del\x7f", "del" + replacement},
      {"\xC2\x9B" "31m", replacement + "31m"},  // the one-character CSI
      {"\xFF\xFE", replacement + replacement},
      {"\x01=1", replacement + "=1"},
      {"Caf\xC3\xA9 \xE2\x80\x94 ok", "Caf\xC3\xA9 \xE2\x80\x94 ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(csv_text_field(c.in), c.out);
  }
}

TEST_F(ApiTest, CsvNeutralisesSubmittedTextsButNotNumbers) {
  // The nickname is not covered by the digests: any client may send any text.
  const std::string hostile = "=HYPERLINK(\\\"x\\\")\\u001b[2J\\u0000";
  const std::string original = "\"nickname\":\"fixture\"";
  std::string document = single_document();
  document.replace(document.find(original), original.size(), "\"nickname\":\"" + hostile + "\"");
  ASSERT_EQ(http_post(url(), "/api/submit", document).status, 201);
  // A stored row with a negative figure, as an older server may have kept.
  StoredResult old_row = verify_submission(single_document(1)).result;
  old_row.id = "0ld";
  old_row.threads = -5;
  old_row.received_at_ms = 1;
  std::string existing;
  ASSERT_EQ(storage_->insert(old_row, existing), InsertOutcome::Stored);

  const std::string csv = http_get(url(), "/api/results.csv").body;
  EXPECT_EQ(csv.find('\0'), std::string::npos);
  EXPECT_EQ(csv.find('\x1b'), std::string::npos);
  // The nickname is prefixed with an apostrophe and quoted with doubled quotes, and its escape
  // byte and NUL are replaced.
  EXPECT_NE(csv.find(",\"'=HYPERLINK(\"\"x\"\")\xEF\xBF\xBD[2J\xEF\xBF\xBD\","), std::string::npos)
      << csv;
  EXPECT_NE(csv.find("0ld,single,cache,float,fixture,GenuineIntel,Fixture CPU @ 3.00GHz,16,8,-5,"),
            std::string::npos)
      << csv;
}

TEST_F(ApiTest, RateLimitAnswers429PerClientAddress) {
  server_.reset();
  storage_.reset();
  ApiSettings settings;
  // With a burst of 2 and almost no refill, the first two submissions pass and the third from the
  // same address gets 429.
  settings.rate_per_second = 0.001;  // no refill within the test
  settings.rate_burst = 2;
  start(settings);
  EXPECT_EQ(http_post(url(), "/api/submit", single_document(0)).status, 201);
  EXPECT_EQ(http_post(url(), "/api/submit", single_document(1)).status, 201);
  const HttpAnswer limited = http_post(url(), "/api/submit", single_document(2));
  EXPECT_EQ(limited.status, 429);
  EXPECT_TRUE(body_of(limited)["error"].is_string());
  EXPECT_EQ(http_get(url(), "/api/results").status, 200);  // reads are not limited
}

TEST_F(ApiTest, SlowAndSilentSendersAreDisconnected) {
  // Headers promise a body that never comes; the body deadline (1 s here) ends the wait.
  const std::string head =
      "POST /api/submit HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: 500\r\n\r\n{\"nickname\":";
  const auto started = std::chrono::steady_clock::now();
  const std::string answer = raw_exchange(server_->port(), head, 10s);
  EXPECT_NE(answer.find("<closed>"), std::string::npos) << answer;
  // Nine seconds is under the 10-second wait, so passing shows the server hung up rather than the
  // helper timing out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 9s);
  // A connection that sends nothing is closed as well.
  EXPECT_NE(raw_exchange(server_->port(), "", 10s).find("<closed>"), std::string::npos);
  // The server still answers others.
  EXPECT_EQ(http_get(url(), "/healthz").status, 200);
}

TEST_F(ApiTest, ConcurrentSubmissionsGetDistinctIds) {
  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Indexes t * kEach + i never repeat, so no submission is refused as a duplicate. Each
        // thread pushes only into its own ids vector, so no lock is needed.
        const HttpAnswer answer = http_post(url(), "/api/submit", single_document(t * kEach + i));
        EXPECT_EQ(answer.status, 201) << answer.body;
        if (answer.status == 201) ids[t].push_back(body_of(answer)["id"]);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> unique;
  for (const auto& list : ids) unique.insert(list.begin(), list.end());
  // All 80 ids must differ, and storage must hold 80 results.
  EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(storage_->count(ResultQuery{}), kThreads * kEach);
}

TEST(SameSecret, ComparesWholeTexts) {
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_TRUE(same_secret("", ""));
  EXPECT_FALSE(same_secret("abc", "abd"));
  EXPECT_FALSE(same_secret("abc", "abcd"));
  EXPECT_FALSE(same_secret("abc", ""));
  // Texts with embedded NUL bytes are compared over their full length, so a difference after the
  // NUL is still found.
  EXPECT_FALSE(same_secret(std::string("a\0b", 3), std::string("a\0c", 3)));
}

}  // namespace
}  // namespace vantorel
