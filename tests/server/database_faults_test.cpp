#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "server/storage.hpp"
#include "server/verify.hpp"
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
using testing::ServerProcess;
using testing::single_document;
using testing::TempDir;

// Prints a server's log when the test has failed by the time this goes out of scope.
struct LogShownOnFailure {
  std::string path;
  ~LogShownOnFailure() {
    if (!::testing::Test::HasFailure()) return;
    std::ifstream in(path);
    std::cout << "--- " << path << '\n' << in.rdbuf() << '\n';
  }
};

json body_of(const HttpAnswer& answer) { return json::parse(answer.body, nullptr, false); }

std::string id_of(const HttpAnswer& answer) {
  const json body = body_of(answer);
  return body.is_object() && body["id"].is_string() ? body["id"].get<std::string>() : "";
}

// Asks /healthz until it answers 200 or `limit` passes; the last answer.
HttpAnswer wait_until_healthy(const std::string& base_url, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  HttpAnswer answer = http_get(base_url, "/healthz");
  while (answer.status != 200 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    answer = http_get(base_url, "/healthz");
  }
  return answer;
}

// A refused request: 503, Retry-After, and a body that says so in the route's own type.
void expect_unavailable(const HttpAnswer& answer, bool page) {
  EXPECT_EQ(answer.status, 503) << answer.body;
  EXPECT_FALSE(answer.retry_after.empty());
  if (page) {
    EXPECT_EQ(answer.content_type.rfind("text/html", 0), 0u) << answer.content_type;
  } else {
    EXPECT_TRUE(body_of(answer)["error"].is_string()) << answer.body;
  }
}

// The reads a client makes: a result, a list, the CPU summary and the leaderboard page.
void expect_reads_served(const std::string& base_url, const std::string& id) {
  for (const std::string& path : {"/api/results/" + id, std::string("/api/results"),
                                  std::string("/api/cpus"), std::string("/")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(http_get(base_url, path).status, 200);
  }
}

StoredResult record_of(const std::string& document, const std::string& id) {
  Verification verification = verify_submission(document);
  EXPECT_EQ(verification.status, 0) << verification.error;
  StoredResult result = verification.result;
  result.id = id;
  result.received_at_ms = 1;
  result.client_address = "127.0.0.1";
  return result;
}

// Another client holding a database's write lock until destroyed.
struct ForeignLock {
  virtual ~ForeignLock() = default;
};

struct SqliteLock final : ForeignLock {
  explicit SqliteLock(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~SqliteLock() override {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  sqlite3* db = nullptr;
};

struct PostgresLock final : ForeignLock {
  explicit PostgresLock(const std::string& url) : conn(PQconnectdb(url.c_str())) {
    EXPECT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    // Writers wait; readers (ACCESS SHARE) do not.
    PQclear(PQexec(conn, "BEGIN"));
    PGresult* locked = PQexec(conn, "LOCK TABLE results IN EXCLUSIVE MODE");
    EXPECT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQerrorMessage(conn);
    PQclear(locked);
  }
  ~PostgresLock() override {
    PQclear(PQexec(conn, "ROLLBACK"));
    PQfinish(conn);
  }
  PGconn* conn;
};

// A write that waits behind another client's lock longer than the storage allows ends as
// StorageUnavailable (SQLite's busy time-out; PostgreSQL's statement_timeout on the server
// side), reads go on, and once the lock is gone the same connections write again.
TEST(DatabaseFaults, AWriteBehindAnotherClientsLockEndsAsUnavailable) {
  TempDir dir;
  std::string why;
  const auto cluster = PostgresCluster::start(why);
  struct Case {
    std::string name;
    std::string url;
    std::function<std::unique_ptr<ForeignLock>()> lock;
    std::string error;  // part of the failure's text: which bound ended the wait
  };
  std::vector<Case> cases = {{"sqlite", "sqlite:" + dir.path() + "/r.db",
                              [&] { return std::make_unique<SqliteLock>(dir.path() + "/r.db"); },
                              "database is locked"}};
  if (cluster) {
    const std::string url = cluster->create_database();
    cases.push_back({"postgresql", url, [url] { return std::make_unique<PostgresLock>(url); },
                     "statement timeout"});
  } else {
    std::cout << "PostgreSQL row skipped: " << why << '\n';
  }
  DatabaseTimeouts timeouts;
  timeouts.busy_ms = 300;
  timeouts.statement_ms = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto storage = open_storage(c.url, timeouts);
    std::string existing;
    ASSERT_EQ(storage->insert(record_of(single_document(0), "before"), existing),
              InsertOutcome::Stored);
    {
      const auto lock = c.lock();
      try {
        storage->insert(record_of(single_document(1), "blocked"), existing);
        ADD_FAILURE() << "stored behind the lock";
      } catch (const StorageUnavailable& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
      EXPECT_TRUE(storage->get("before"));
    }
    EXPECT_EQ(storage->insert(record_of(single_document(1), "after"), existing),
              InsertOutcome::Stored);
    EXPECT_FALSE(storage->get("blocked"));
    EXPECT_TRUE(storage->healthy());
  }
}

// The machine of the database hangs: PostgreSQL gets SIGSTOP and neither answers nor closes
// its connections. Reads, submissions, pages and the health check all get 503 by their
// time-outs, more at once than the pool has connections; after SIGCONT the same server
// process serves again.
TEST(DatabaseFaults, FrozenPostgresAnswers503AndServiceResumesAfterSigcont) {
  std::string why;
  const auto cluster = PostgresCluster::start(why);
  if (!cluster) GTEST_SKIP() << "PostgreSQL tests skipped: " << why;
  const std::string database = cluster->create_database();
  TempDir dir;
  const LogShownOnFailure log{dir.path() + "/server.log"};
  ServerProcess server({"--database=" + database, "--rate-limit=0", "--db-connect-timeout=500",
                        "--db-statement-timeout=300", "--db-pool-wait=300"},
                       log.path);
  const HttpAnswer stored = http_post(server.base_url(), "/api/submit", compute_document(0));
  ASSERT_EQ(stored.status, 201) << stored.body;
  const std::string id = id_of(stored);
  ASSERT_EQ(http_get(server.base_url(), "/healthz").status, 200);

  cluster->freeze();
  struct Request {
    std::string path;
    std::string body;  // non-empty: POSTed
    bool page;
  };
  const Request requests[] = {
      {"/api/results/" + id, "", false},
      {"/api/results", "", false},
      {"/api/results.csv", "", false},
      {"/api/cpus", "", false},
      {"/api/submit", compute_document(1), false},
      {"/api/submit", compute_document(2), false},
      {"/", "", true},
      {"/results/" + id, "", true},
  };
  std::vector<HttpAnswer> answers(std::size(requests));
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < std::size(requests); ++i) {
    clients.emplace_back([&, i] {
      const Request& r = requests[i];
      answers[i] = r.body.empty() ? http_get(server.base_url(), r.path)
                                  : http_post(server.base_url(), r.path, r.body);
    });
  }
  for (auto& client : clients) client.join();
  for (std::size_t i = 0; i < std::size(requests); ++i) {
    SCOPED_TRACE(requests[i].path);
    expect_unavailable(answers[i], requests[i].page);
  }
  const HttpAnswer health = http_get(server.base_url(), "/healthz");
  expect_unavailable(health, false);
  json report = body_of(health);
  EXPECT_EQ(report["status"], "unavailable");
  EXPECT_NE(report["read"], "ok") << health.body;

  cluster->thaw();
  const HttpAnswer healthy = wait_until_healthy(server.base_url(), 60s);
  ASSERT_EQ(healthy.status, 200) << healthy.body;
  EXPECT_EQ(body_of(healthy)["status"], "ok");
  expect_reads_served(server.base_url(), id);
  EXPECT_EQ(http_post(server.base_url(), "/api/submit", compute_document(1)).status, 201);
}

// A database that can be read but not written (here opened read-only through a SQLite URI
// filename, which binds root as well): the health check names the failed write, submissions
// get 503, and every read is served.
TEST(DatabaseFaults, ReadOnlySqliteServesReadsAndRefusesSubmissions) {
  TempDir dir;
  const std::string path = dir.path() + "/r.db";
  std::string id;
  {
    ServerProcess writable({"--database=sqlite:" + path, "--rate-limit=0"},
                           dir.path() + "/writable.log");
    const HttpAnswer stored = http_post(writable.base_url(), "/api/submit", single_document(0));
    ASSERT_EQ(stored.status, 201) << stored.body;
    id = id_of(stored);
  }
  const LogShownOnFailure log{dir.path() + "/server.log"};
  ServerProcess server({"--database=sqlite:file:" + path + "?mode=ro", "--rate-limit=0"}, log.path);
  const HttpAnswer health = http_get(server.base_url(), "/healthz");
  expect_unavailable(health, false);
  json report = body_of(health);
  EXPECT_EQ(report["read"], "ok");
  EXPECT_NE(report["write"].get<std::string>().find("readonly"), std::string::npos) << health.body;
  expect_unavailable(http_post(server.base_url(), "/api/submit", single_document(1)), false);
  expect_reads_served(server.base_url(), id);
}

// The launcher that gives the server a private mount namespace with a tmpfs of `size` on
// `folder`, or empty with the reason in `why` when this machine does not permit one: as
// root a mount namespace of its own, else also a user namespace.
std::vector<std::string> tmpfs_launcher(const std::string& folder, const std::string& size,
                                        std::string& why) {
  const std::string unshare = "/usr/bin/unshare";
  if (!std::filesystem::exists(unshare)) {
    why = "unshare is not installed";
    return {};
  }
  const std::vector<std::vector<std::string>> namespaces = {
      {unshare, "--mount"}, {unshare, "--user", "--map-root-user", "--mount"}};
  for (const auto& prefix : namespaces) {
    std::vector<std::string> launcher = prefix;
    launcher.insert(launcher.end(), {"/bin/sh", "-c",
                                     "mount -t tmpfs -o size=" + size +
                                         " tmpfs \"$0\" && "
                                         "exec \"$@\"",
                                     folder});
    std::vector<std::string> probe = launcher;
    probe.push_back("/bin/true");
    testing::ProgramOptions options;
    options.timeout_sec = 30;
    const testing::ProgramRun run = testing::run_program(probe, options);
    if (run.exit_code == 0) return launcher;
    why += run.err;
  }
  why =
      "cannot mount a tmpfs in a private mount namespace (needs CAP_SYS_ADMIN or user "
      "namespaces): " +
      why;
  return {};
}

// Writes to `path` until the file system has no room left.
void fill_up(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  const std::string block(64 * 1024, 'x');
  for (;;) {
    const ssize_t written = write(fd, block.data(), block.size());
    if (written < 0) {
      EXPECT_EQ(errno, ENOSPC);
      break;
    }
  }
  close(fd);
}

// The database's file system fills up (a small tmpfs that a filler file takes): the health
// check reports it, submissions get 503, reads are served; once the filler is gone the same
// submission is stored.
TEST(DatabaseFaults, FullDiskRefusesSubmissionsUntilSpaceReturns) {
  TempDir dir;
  const std::string folder = dir.path() + "/disk";
  std::filesystem::create_directory(folder);
  std::string why;
  const std::vector<std::string> launcher = tmpfs_launcher(folder, "4m", why);
  if (launcher.empty()) GTEST_SKIP() << why;
  const LogShownOnFailure log{dir.path() + "/server.log"};
  ServerProcess server({"--database=sqlite:" + folder + "/r.db", "--rate-limit=0"}, log.path,
                       launcher);
  // The tmpfs exists only in the server's mount namespace.
  const std::string disk = "/proc/" + std::to_string(server.pid()) + "/root" + folder;
  ASSERT_TRUE(std::filesystem::exists(disk + "/r.db"));
  const HttpAnswer stored = http_post(server.base_url(), "/api/submit", single_document(0));
  ASSERT_EQ(stored.status, 201) << stored.body;
  const std::string id = id_of(stored);
  ASSERT_EQ(http_get(server.base_url(), "/healthz").status, 200);

  fill_up(disk + "/filler");
  const HttpAnswer health = http_get(server.base_url(), "/healthz");
  expect_unavailable(health, false);
  EXPECT_EQ(body_of(health)["read"], "ok");
  EXPECT_NE(body_of(health)["write"].get<std::string>().find("full"), std::string::npos)
      << health.body;
  expect_unavailable(http_post(server.base_url(), "/api/submit", single_document(1)), false);
  expect_reads_served(server.base_url(), id);

  std::filesystem::remove(disk + "/filler");
  EXPECT_EQ(http_get(server.base_url(), "/healthz").status, 200);
  const HttpAnswer after = http_post(server.base_url(), "/api/submit", single_document(1));
  EXPECT_EQ(after.status, 201) << after.body;
  EXPECT_EQ(http_get(server.base_url(), "/api/results/" + id_of(after)).status, 200);
}

}  // namespace
}  // namespace vantorel
