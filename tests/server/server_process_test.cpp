#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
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

// Clients submit as fast as they can while the server is killed with SIGKILL; every id the
// server acknowledged must be there after a restart on the same database.
TEST(ServerProgram, KillNineLosesNoAcknowledgedResult) {
  TempDir dir;
  const std::vector<std::string> args = {"--database=sqlite:" + dir.path() + "/r.db",
                                         "--rate-limit=0"};
  std::mutex mutex;
  std::vector<std::string> acknowledged;
  {
    ServerProcess server(args, dir.path() + "/first.log");
    std::atomic<bool> stop{false};
    std::atomic<int> next{0};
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

}  // namespace
}  // namespace vantorel
