#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "server_fixtures.hpp"
#include "support/run_program.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::compute_document;
using testing::http_get;
using testing::http_post;
using testing::HttpAnswer;
using testing::PostgresCluster;
using testing::precision_document;
using testing::ServerProcess;
using testing::single_document;
using testing::TempDir;

std::string id_of(const HttpAnswer& answer) {
  const json body = json::parse(answer.body, nullptr, false);
  return body.is_object() && body.contains("id") && body["id"].is_string()
             ? body["id"].get<std::string>()
             : "";
}

TEST(ServerProgram, HelpVersionAndOptionErrors) {
  TempDir dir;
  const std::string fifo = dir.path() + "/token.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string shared = dir.path() + "/token.shared";
  std::ofstream(shared) << "s3cret\n";
  ASSERT_EQ(chmod(shared.c_str(), 0644), 0);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string text;
  };
  const Case cases[] = {
      {{"--help"}, 0, "--database=URL"},
      {{"--version"}, 0, "vantorel-server 1.0.0"},
      {{"--listen=nohost"}, 1, "Error: Invalid --listen value"},
      {{"--database=mysql://x"}, 1, "Error: Invalid --database value"},
      {{"--rate-limit=-1"}, 1, "Error: Invalid --rate-limit value"},
      {{"--max-body=12"}, 1, "Error: Invalid --max-body value"},
      {{"--head-timeout=0"}, 1, "Error: Invalid --head-timeout value (seconds, 0.01 to 3600): 0"},
      {{"--body-timeout=soon"}, 1, "Error: Invalid --body-timeout value"},
      {{"--max-connections-per-address=0"}, 1,
       "Error: Invalid --max-connections-per-address value (1 to 1000000): 0"},
      {{"--workers=2.5"}, 1, "Error: Invalid --workers value"},
      {{"--db-statement-timeout=0"}, 1, "Error: Invalid --db-statement-timeout value"},
      {{"--db-pool-wait=5s"}, 1, "Error: Invalid --db-pool-wait value"},
      {{"--sqlite-sync=off"}, 1,
       "Error: Invalid --sqlite-sync value (expected full or normal): off"},
      {{"--bogus"}, 1, "Error: Unknown argument: --bogus"},
      {{"--admin-token-file=/nonexistent/token", "--database=sqlite:/nonexistent/x.db"},
       1,
       "Error: cannot read the admin token file"},
      // Start-up neither hangs on a FIFO nor stays silent about a token others can read.
      {{"--admin-token-file=" + fifo, "--database=sqlite:/nonexistent/x.db"},
       1,
       "Error: the admin token file " + fifo + " is not a regular file"},
      {{"--admin-token-file=" + shared, "--database=sqlite:/nonexistent/x.db"},
       1,
       "Warning: the admin token file " + shared + " can be read by its group or others"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = {VANTOREL_SERVER_BINARY};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing::ProgramOptions options;
    options.timeout_sec = 30;
    const testing::ProgramRun run = testing::run_program(args, options);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_NE((run.out + run.err).find(c.text), std::string::npos) << run.out << run.err;
  }
}

TEST(ServerProgram, StopsCleanlyOnSigtermAndLogsEachRequest) {
  TempDir dir;
  const std::string log = dir.path() + "/server.log";
  ServerProcess server({"--database=sqlite:" + dir.path() + "/r.db", "--rate-limit=0"}, log);
  const HttpAnswer created = http_post(server.base_url(), "/api/submit", single_document());
  ASSERT_EQ(created.status, 201);
  EXPECT_EQ(server.stop(), 0);
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(" 127.0.0.1 POST /api/submit 201 "), std::string::npos) << text;
}

void kill_nine_loses_nothing(const std::string& sync) {
  TempDir dir;
  const std::vector<std::string> args = {"--database=sqlite:" + dir.path() + "/r.db",
                                         "--rate-limit=0", sync};
  std::mutex mutex;
  std::vector<std::string> acknowledged;
  {
    ServerProcess server(args, dir.path() + "/first.log");
    std::atomic<int> next{0};
    // One request before the clients start: the HTTP library sets up its shared state on
    // first use, which the thread sanitizer cannot see guarded in an uninstrumented library.
    const HttpAnswer first = http_post(server.base_url(), "/api/submit", single_document(next++));
    ASSERT_EQ(first.status, 201) << first.body;
    acknowledged.push_back(id_of(first));
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
      clients.emplace_back([&] {
        while (!stop) {
          const HttpAnswer answer =
              http_post(server.base_url(), "/api/submit", single_document(next++));
          if (answer.status == 201) {
            std::lock_guard lock(mutex);
            acknowledged.push_back(id_of(answer));
          }
        }
      });
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex);
        if (acknowledged.size() >= 10) break;
      }
      std::this_thread::sleep_for(5ms);
    }
    server.kill_hard();
    stop = true;
    for (auto& client : clients) client.join();
  }
  // Slow builds (sanitizers) may acknowledge fewer before the deadline; one is enough.
  ASSERT_FALSE(acknowledged.empty());
  ServerProcess restarted(args, dir.path() + "/second.log");
  for (const auto& id : acknowledged) {
    EXPECT_EQ(http_get(restarted.base_url(), "/api/results/" + id).status, 200) << id;
  }
}

// Clients submit as fast as they can while the server is killed with SIGKILL; every id the
// server acknowledged must be there after a restart on the same database, whether each
// commit was flushed to the disk or only written to the system.
TEST(ServerProgram, KillNineLosesNoAcknowledgedResult) {
  for (const char* sync : {"--sqlite-sync=full", "--sqlite-sync=normal"}) {
    SCOPED_TRACE(sync);
    kill_nine_loses_nothing(sync);
  }
}

TEST(ServerProgram, TwoReplicasShareOnePostgresDatabase) {
  std::string why;
  const auto cluster = PostgresCluster::start(why);
  if (!cluster) GTEST_SKIP() << "PostgreSQL tests skipped: " << why;
  const std::string database = cluster->create_database();
  TempDir dir;
  ServerProcess a({"--database=" + database, "--rate-limit=0"}, dir.path() + "/a.log");
  ServerProcess b({"--database=" + database, "--rate-limit=0"}, dir.path() + "/b.log");

  // A replay sent to the other replica is stored once.
  const HttpAnswer first = http_post(a.base_url(), "/api/submit", compute_document(0, "s9"));
  ASSERT_EQ(first.status, 201) << first.body;
  const HttpAnswer replay = http_post(b.base_url(), "/api/submit", compute_document(0, "s9"));
  EXPECT_EQ(replay.status, 409);
  EXPECT_EQ(id_of(replay), id_of(first));

  // Both replicas take submissions at once; no id collides and each serves every result.
  std::vector<std::string> ids[2];
  std::vector<std::thread> clients;
  for (int r = 0; r < 2; ++r) {
    clients.emplace_back([&, r] {
      const std::string url = r == 0 ? a.base_url() : b.base_url();
      for (int i = 0; i < 20; ++i) {
        const HttpAnswer answer = http_post(url, "/api/submit", single_document(r * 100 + i));
        EXPECT_EQ(answer.status, 201) << answer.body;
        ids[r].push_back(id_of(answer));
      }
    });
  }
  for (auto& client : clients) client.join();
  ASSERT_EQ(http_post(b.base_url(), "/api/submit", precision_document(0, "s9")).status, 201);
  std::set<std::string> all(ids[0].begin(), ids[0].end());
  all.insert(ids[1].begin(), ids[1].end());
  EXPECT_EQ(all.size(), 40u);
  for (const auto& id : all) {
    EXPECT_EQ(http_get(a.base_url(), "/api/results/" + id).status, 200);
    EXPECT_EQ(http_get(b.base_url(), "/api/results/" + id).status, 200);
  }
  const json linked = json::parse(http_get(b.base_url(), "/api/results/" + id_of(first)).body);
  EXPECT_EQ(linked["session_results"].size(), 1u);
  EXPECT_EQ(json::parse(http_get(a.base_url(), "/api/results?limit=1").body)["total"], 42);
}

// The real client, run with its fixed durations, submits without questions.
TEST(ClientSubmissionSlow, CacheRunSubmitsThroughTheServer) {
  TempDir dir;
  ServerProcess server({"--database=sqlite:" + dir.path() + "/r.db"}, dir.path() + "/s.log");
  testing::ProgramOptions options;
  options.timeout_sec = 280;
  const testing::ProgramRun run =
      testing::run_program({VANTOREL_BINARY, "--mode=cache", "--submit", "--nickname=me",
                            "--results-url=" + server.base_url()},
                           options);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto at = run.out.find("Result ID: ");
  ASSERT_NE(at, std::string::npos) << run.out;
  const std::string id = run.out.substr(at + 11, run.out.find('\n', at) - at - 11);
  const HttpAnswer got = http_get(server.base_url(), "/api/results/" + id);
  ASSERT_EQ(got.status, 200);
  const json record = json::parse(got.body);
  EXPECT_EQ(record["nickname"], "me");
  EXPECT_EQ(record["mode"], "cache");
  EXPECT_EQ(record["document"]["cache_levels"].size(), 4u);
  EXPECT_TRUE(record["bandwidth_gbs"].is_number());
  EXPECT_EQ(run.out.find("(y/n)"), std::string::npos);
}

// A loopback port with nothing listening: bound but never put to listen, so that a connection
// is refused at once, and held for the life of the object so that no one else takes it.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot bind a loopback port");
    }
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::string replaced(std::string text, const std::string& key, const std::string& value) {
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

// The real client against the real server (or a refused port), in every output format, with
// and without --submit, with options that keep the result comparable and options that do not.
// A comparable run is a mem run of the default grid (the warmup and the default measuring
// time are part of what makes it comparable); the other one runs for a few milliseconds.
TEST(ClientSubmissionSlow, OutcomeOfEveryFormatSubmitChoiceAndServer) {
  TempDir dir;
  ServerProcess server({"--database=sqlite:" + dir.path() + "/r.db", "--rate-limit=0"},
                       dir.path() + "/s.log");
  const RefusingPort refusing;
  const std::vector<std::string> comparable = {"--mode=mem", "--no-auto-size"};
  const std::vector<std::string> incomparable = {"--mode=mem",  "--size=32x32x32", "--threads=1",
                                                 "--repeats=1", "--time=0.05",     "--no-warmup"};
  // Placeholders: <nick> the row's nickname, <url> the base URL it was given, <id> the id the
  // run printed.
  const std::string stored =
      "Submitting results as \"<nick>\"... Done!\nResult ID: <id>\nResult page: "
      "<url>/results/<id>\n";
  const std::string failed = "Submitting results as \"<nick>\"... Failed!\n";
  const std::string failure_line =
      "Error: submission to <url> failed: Failed to connect to server\n";
  const std::string cannot = "Error: cannot submit: custom --threads specified\n";
  const std::string disabled = "\n[Submission disabled: custom --threads specified]\n";
  const std::string asked_failure = "Error: Failed to connect to server\n";
  const std::vector<std::string> no_id = {"Result ID", "Result page"};
  struct Row {
    std::string format;
    bool submit;     // --submit; else the questions, answered by `input`
    bool allowed;    // options that keep the result comparable
    bool reachable;  // the server, else the refused port
    std::string input;
    int exit_code;
    bool stored;
    std::string out_has;  // on standard output
    std::string err_has;  // on standard error
    std::vector<std::string> nowhere;
  };
  const Row rows[] = {
      {"text", true, true, true, "", 0, true, stored, "", {"Error:"}},
      {"text", true, true, false, "", 4, false, failed, failure_line, no_id},
      {"json", true, true, true, "", 0, true, "", stored, {"Error:"}},
      {"json", true, true, false, "", 4, false, "", failed + failure_line, no_id},
      {"csv", true, true, true, "", 0, true, "", stored, {"Error:"}},
      {"csv", true, true, false, "", 4, false, "", failed + failure_line, no_id},
      // Without --submit: asked with text output, and the exit code never changes.
      {"text", false, true, true, "y\n", 0, true, stored, "", {"Error:"}},
      {"text", false, true, false, "y\n", 0, false, failed + asked_failure, "", {"submission to"}},
      {"json", false, true, true, "y\n", 0, false, "", "", {"Submitting", "(y/n)"}},
      {"csv", false, true, true, "y\n", 0, false, "", "", {"Submitting", "(y/n)"}},
      // Incomparable: nothing is sent; under --submit that is an error of its own.
      {"text", true, false, true, "", 3, false, "", cannot, {"Submitting", "[Submission"}},
      {"text", true, false, false, "", 3, false, "", cannot, {"Submitting", "[Submission"}},
      {"text", false, false, true, "y\n", 0, false, disabled, "", {"Submitting", "Error:"}},
      {"text", false, false, false, "y\n", 0, false, disabled, "", {"Submitting", "Error:"}},
      {"json", true, false, true, "", 3, false, "", cannot, {"Submitting"}},
      {"json", true, false, false, "", 3, false, "", cannot, {"Submitting"}},
      {"json", false, false, true, "", 0, false, "", "", {"Submitting", "Error:"}},
      {"json", false, false, false, "", 0, false, "", "", {"Submitting", "Error:"}},
      {"csv", true, false, true, "", 3, false, "", cannot, {"Submitting"}},
      {"csv", true, false, false, "", 3, false, "", cannot, {"Submitting"}},
      {"csv", false, false, true, "", 0, false, "", "", {"Submitting", "Error:"}},
      {"csv", false, false, false, "", 0, false, "", "", {"Submitting", "Error:"}},
  };
  constexpr std::size_t kRows = std::size(rows);
  const auto nickname = [](std::size_t i) { return "row" + std::to_string(i); };
  const auto url_of = [&](const Row& row) {
    return row.reachable ? server.base_url() : refusing.base_url();
  };

  // Three runs at a time: each comparable run measures for seconds.
  std::vector<testing::ProgramRun> runs(kRows);
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < kRows; i = next++) {
        const Row& row = rows[i];
        std::vector<std::string> args = {VANTOREL_BINARY};
        const auto& options = row.allowed ? comparable : incomparable;
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("--output=" + row.format);
        if (row.submit) args.push_back("--submit");
        args.push_back("--nickname=" + nickname(i));
        args.push_back("--results-url=" + url_of(row));
        testing::ProgramOptions program;
        program.stdin_text = row.input;
        program.timeout_sec = 120;
        program.env.emplace_back("NO_COLOR", "1");
        runs[i] = testing::run_program(args, program);
      }
    });
  }
  for (auto& worker : workers) worker.join();

  int stored_rows = 0;
  for (std::size_t i = 0; i < kRows; ++i) {
    const Row& row = rows[i];
    const testing::ProgramRun& run = runs[i];
    SCOPED_TRACE(std::to_string(i) + ": " + row.format + (row.submit ? " --submit" : " asked") +
                 (row.allowed ? " comparable" : " incomparable") +
                 (row.reachable ? " server" : " refused port"));
    EXPECT_EQ(run.exit_code, row.exit_code) << run.err;
    const std::string both = run.out + run.err;
    std::string id;
    if (const auto at = both.find("Result ID: "); at != std::string::npos) {
      id = both.substr(at + 11, both.find('\n', at) - at - 11);
    }
    const auto expand = [&](const std::string& text) {
      return replaced(replaced(replaced(text, "<nick>", nickname(i)), "<url>", url_of(row)), "<id>",
                      id);
    };
    EXPECT_NE(run.out.find(expand(row.out_has)), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(expand(row.err_has)), std::string::npos) << run.err;
    for (const std::string& text : row.nowhere) {
      EXPECT_EQ(both.find(text), std::string::npos) << text << "\n" << both;
    }
    // A document on standard output is alone there.
    if (row.format == "json") {
      EXPECT_TRUE(json::parse(run.out, nullptr, false).is_object()) << run.out;
    } else if (row.format == "csv") {
      std::istringstream lines(run.out);
      std::string header;
      std::getline(lines, header);
      EXPECT_EQ(header.rfind("precision,", 0), 0u) << run.out;
      for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(std::count(line.begin(), line.end(), ','),
                  std::count(header.begin(), header.end(), ','))
            << line;
      }
    }
    // What the server holds under the row's nickname.
    const HttpAnswer listed = http_get(server.base_url(), "/api/results?nickname=" + nickname(i));
    ASSERT_EQ(listed.status, 200) << listed.body;
    EXPECT_EQ(json::parse(listed.body)["total"], row.stored ? 1 : 0);
    if (!row.stored) continue;
    ++stored_rows;
    ASSERT_FALSE(id.empty()) << both;
    const HttpAnswer got = http_get(server.base_url(), "/api/results/" + id);
    ASSERT_EQ(got.status, 200);
    const json record = json::parse(got.body);
    EXPECT_EQ(record["nickname"], nickname(i));
    EXPECT_EQ(record["mode"], "mem");
    // The page the run named is there.
    EXPECT_EQ(http_get(server.base_url(), "/results/" + id).status, 200);
  }
  const HttpAnswer all = http_get(server.base_url(), "/api/results?limit=1");
  EXPECT_EQ(json::parse(all.body)["total"], stored_rows);
}

}  // namespace
}  // namespace vantorel
