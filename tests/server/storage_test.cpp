/*
 * Checks the result storage the server writes verified submissions into, running the same
 * parameterised suite on a fresh SQLite file and on a PostgreSQL database made in one shared
 * throwaway cluster. Each record comes from record_of, which runs the real verifier and then sets
 * the id, arrival time and address the tests need. Each test opens its storage in SetUp and checks
 * round trips, replays, filtered and paged lists, leaderboards, summaries, sessions, held results
 * and upgrades of older schemas. The count and the list of one query are checked together
 * throughout, so the two must agree.
 */
#include "server/storage.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "server/sql_backend.hpp"
#include "server/verify.hpp"
#include "server_fixtures.hpp"

namespace vantorel {
namespace {

using testing::cache_document;
using testing::compute_document;
using testing::mem_document;
using testing::PostgresCluster;
using testing::precision_document;
using testing::single_document;
using testing::TempDir;

// A verified document as the server would store it.
StoredResult record_of(const std::string& document, const std::string& id, std::int64_t at_ms,
                       const std::string& nickname = "") {
  // The test fails here if the fixture document does not verify, but the unverified result is
  // still returned, so the caller's insert usually fails as well.
  Verification verification = verify_submission(document);
  EXPECT_EQ(verification.status, 0) << verification.error;
  StoredResult result = verification.result;
  // Id and arrival time come from the caller, not the document, so each test decides list order by
  // its own timestamps.
  result.id = id;
  result.received_at_ms = at_ms;
  result.client_address = "127.0.0.1";
  // An empty nickname keeps whatever the verifier took from the document instead of clearing it.
  if (!nickname.empty()) result.nickname = nickname;
  return result;
}

// The same suite runs on a SQLite file and on a throwaway PostgreSQL cluster, one cluster
// per test program run.
class StorageTest : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {}
  // The cluster is static and outlives single tests, so it is started at most once and released
  // only here, after the whole suite.
  static void TearDownTestSuite() { cluster_.reset(); }

  void SetUp() override {
    if (GetParam() == "sqlite") {
      // Every test gets its own temporary directory, so each SQLite run starts from an empty file.
      url_ = "sqlite:" + dir_.path() + "/results.db";
    } else {
      // The start is tried only while no reason to skip is known; after one failure skip_reason_
      // is set and later tests skip at once instead of retrying.
      if (!cluster_ && skip_reason_.empty()) cluster_ = PostgresCluster::start(skip_reason_);
      if (!cluster_) GTEST_SKIP() << "PostgreSQL tests skipped: " << skip_reason_;
      // Each test gets a new database in the shared cluster, so tests never see each other's rows.
      url_ = cluster_->create_database();
    }
    storage_ = open_storage(url_);
  }

  // ASSERT_EQ inside a helper only leaves the helper, so a failed insert marks the test failed but
  // the test body keeps running.
  void insert(const StoredResult& result) {
    std::string existing;
    // existing is only an out parameter: on a duplicate it receives the id stored first.
    ASSERT_EQ(storage_->insert(result, existing), InsertOutcome::Stored);
  }

  TempDir dir_;
  std::string url_;
  std::unique_ptr<Storage> storage_;
  static std::unique_ptr<PostgresCluster> cluster_;
  static std::string skip_reason_;
};

std::unique_ptr<PostgresCluster> StorageTest::cluster_;
std::string StorageTest::skip_reason_;

TEST_P(StorageTest, KeepsEveryColumnAndTheDocumentAsSent) {
  const StoredResult compute = record_of(compute_document(1, "s-1"), "a1", 1700000000123);
  insert(compute);
  const auto back = storage_->get("a1");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->document, compute.document);
  EXPECT_EQ(back->kind, "compute");
  EXPECT_EQ(back->cpu_model, compute.cpu_model);
  EXPECT_EQ(back->overall_score, compute.overall_score);
  EXPECT_EQ(back->st_gflops, compute.st_gflops);  // exact double round trip
  EXPECT_EQ(back->mt_gflops, compute.mt_gflops);
  // Compute documents give no fp64 figure, so the nullable column must come back empty, not as
  // zero.
  EXPECT_EQ(back->gflops_fp64, std::nullopt);
  EXPECT_EQ(back->session_id, "s-1");
  EXPECT_EQ(back->received_at_ms, 1700000000123);
  EXPECT_EQ(back->token, compute.token);

  const StoredResult precision = record_of(precision_document(), "a2", 1700000000124);
  insert(precision);
  const auto precision_back = storage_->get("a2");
  ASSERT_TRUE(precision_back);
  EXPECT_EQ(precision_back->gflops_fp16, precision.gflops_fp16);
  // A precision result has no overall score, and a missing session id comes back as an empty
  // string rather than absent.
  EXPECT_EQ(precision_back->overall_score, std::nullopt);
  EXPECT_EQ(precision_back->session_id, "");
  // An unknown id yields an empty optional, not an error.
  EXPECT_FALSE(storage_->get("missing"));
}

TEST_P(StorageTest, AReplayIsStoredOnce) {
  insert(record_of(single_document(), "first", 1));
  std::string existing;
  // The same document under a new id and another nickname is still a replay: neither the id nor
  // the nickname make it new.
  EXPECT_EQ(storage_->insert(record_of(single_document(), "second", 2, "someone else"), existing),
            InsertOutcome::Duplicate);
  EXPECT_EQ(existing, "first");
  EXPECT_FALSE(storage_->get("second"));
  // ResultQuery{} with no filters counts everything, so exactly one row shows nothing was written
  // for the replay.
  EXPECT_EQ(storage_->count(ResultQuery{}), 1);
}

TEST_P(StorageTest, ListsFilterSortAndPage) {
  for (int i = 0; i < 6; ++i) {
    insert(
        record_of(compute_document(i), "c" + std::to_string(i), 100 + i, i % 2 ? "odd" : "even"));
  }
  insert(record_of(precision_document(), "p0", 200));
  insert(record_of(single_document(), "s0", 300));

  ResultQuery all;
  const auto newest = storage_->query(all);
  ASSERT_EQ(newest.size(), 8u);
  // With no sort given, lists run newest first by arrival time, so s0 at 300 leads the 8 rows.
  EXPECT_EQ(newest.front().id, "s0");
  // Lists leave out the stored document body; only get and session_results return it.
  EXPECT_TRUE(newest.front().document.empty());

  ResultQuery by_score;
  by_score.sort = ResultSort::Overall;
  const auto ranked = storage_->query(by_score);
  ASSERT_EQ(ranked.size(), 6u);  // only results with a score
  for (std::size_t i = 1; i < ranked.size(); ++i) {
    EXPECT_GE(*ranked[i - 1].overall_score, *ranked[i].overall_score);
  }
  // The test expects compute_document(5) to give the highest overall score of the six fixtures.
  EXPECT_EQ(ranked.front().id, "c5");

  ResultQuery page = by_score;
  page.limit = 2;
  page.offset = 2;
  // Offset 2 with limit 2 skips the first two ranked rows and returns the third and fourth,
  // ranked[2] and ranked[3].
  const auto second_page = storage_->query(page);
  ASSERT_EQ(second_page.size(), 2u);
  EXPECT_EQ(second_page[0].id, ranked[2].id);
  EXPECT_EQ(second_page[1].id, ranked[3].id);
  // Counting ignores limit and offset: the paged query still counts all 6 scored results.
  EXPECT_EQ(storage_->count(page), 6);

  struct Case {
    std::string name;
    ResultQuery query;
    std::int64_t count;
  };
  ResultQuery kind, cpu, cpu_literal, nickname, fp64, model, kind_fp64;
  kind.kind = "precision";
  cpu.cpu = "fixture cpu";    // case ignored
  // If '_' acted as a LIKE wildcard it would match the space in "Fixture CPU @ 3.00GHz" and count
  // 8, so 0 shows it is matched literally.
  cpu_literal.cpu = "CPU_@";  // '_' matches itself only
  nickname.nickname = "odd";
  fp64.sort = ResultSort::Fp64;
  // cpu_model is an exact match, unlike the case-insensitive part match of cpu; every fixture
  // shares this model, giving 8.
  model.cpu_model = "Fixture CPU @ 3.00GHz";
  // A sorted list reads the sort key's index and filters the kind there.
  kind_fp64 = fp64;
  kind_fp64.kind = "precision";
  const Case cases[] = {
      {"kind", kind, 1},
      {"cpu part", cpu, 8},
      {"like marks", cpu_literal, 0},
      {"nickname", nickname, 3},
      {"fp64 sort", fp64, 1},
      {"exact model", model, 8},
      {"fp64 sort of its kind", kind_fp64, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(storage_->count(c.query), c.count);
    EXPECT_EQ(static_cast<std::int64_t>(storage_->query(c.query).size()), c.count);
  }
}

TEST_P(StorageTest, LeaderboardFiltersReverseOrderAndModelScores) {
  std::vector<std::int64_t> overall;
  std::int64_t cores = 0;
  for (int i = 0; i < 6; ++i) {
    // Arrival times repeat as 100, 101, 102, 100, 101, 102, so ordering cannot rely on distinct
    // timestamps.
    const StoredResult r = record_of(compute_document(i), "c" + std::to_string(i), 100 + i % 3);
    overall.push_back(*r.overall_score);
    // Every fixture compute document reports the same core count, so keeping the last one is
    // enough for the bounds below.
    cores = r.physical_cores;
    insert(r);
  }
  insert(record_of(precision_document(), "p0", 200));

  ResultQuery best_first;
  best_first.kind = "compute";
  best_first.sort = ResultSort::Overall;
  ResultQuery worst_first = best_first;
  worst_first.ascending = true;
  const auto down = storage_->query(best_first);
  const auto up = storage_->query(worst_first);
  ASSERT_EQ(down.size(), 6u);
  ASSERT_EQ(up.size(), 6u);
  // The ascending list must be the exact reverse of the descending one, which needs ties to break
  // the same way in both directions.
  for (std::size_t i = 0; i < down.size(); ++i) EXPECT_EQ(up[i].id, down[down.size() - 1 - i].id);
  ResultQuery oldest_first;
  oldest_first.ascending = true;
  // Newest order made ascending starts with the oldest arrival, 100, shared by c0 and c3.
  EXPECT_EQ(storage_->query(oldest_first).front().received_at_ms, 100);

  struct Case {
    std::string name;
    std::string vendor;
    std::int64_t min_cores;
    std::int64_t count;
  };
  const Case cases[] = {
      {"vendor", "GenuineIntel", 0, 6},
      {"other vendor", "AuthenticAMD", 0, 0},
      {"enough cores", "", cores, 6},
      {"too few cores", "", cores + 1, 0},
      {"vendor and cores", "GenuineIntel", cores, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResultQuery q = best_first;
    q.cpu_vendor = c.vendor;
    q.min_cores = c.min_cores;
    EXPECT_EQ(storage_->count(q), c.count);
    EXPECT_EQ(static_cast<std::int64_t>(storage_->query(q).size()), c.count);
  }

  std::vector<std::int64_t> scores =
      storage_->overall_scores("GenuineIntel", "Fixture CPU @ 3.00GHz");
  std::sort(scores.begin(), scores.end());
  std::sort(overall.begin(), overall.end());
  EXPECT_EQ(scores, overall);
  EXPECT_TRUE(storage_->overall_scores("AuthenticAMD", "Fixture CPU @ 3.00GHz").empty());
}

TEST_P(StorageTest, CpuSummariesGiveCountBestAndMedian) {
  std::vector<std::int64_t> overall;
  for (int i = 0; i < 4; ++i) {
    // Arrival times 0 to 3 here, with the single result at 10, all on the one fixture CPU.
    const StoredResult r = record_of(compute_document(i), "c" + std::to_string(i), i);
    overall.push_back(*r.overall_score);
    insert(r);
  }
  StoredResult other = record_of(single_document(), "s", 10);
  insert(other);
  const auto summaries = storage_->cpu_summaries();
  ASSERT_EQ(summaries.size(), 1u);
  const CpuSummary& cpu = summaries[0];
  EXPECT_EQ(cpu.cpu_model, "Fixture CPU @ 3.00GHz");
  EXPECT_EQ(cpu.cpu_vendor, "GenuineIntel");
  // result_count takes in every kind, here 4 compute plus 1 single, while compute_count takes only
  // compute.
  EXPECT_EQ(cpu.result_count, 5);
  EXPECT_EQ(cpu.compute_count, 4);
  ASSERT_TRUE(cpu.overall);
  std::sort(overall.begin(), overall.end());
  EXPECT_EQ(cpu.overall->best, overall[3]);
  // With four scores the median is the mean of the middle two: for 10, 20, 30, 40 it would be
  // 25.0.
  EXPECT_EQ(cpu.overall->median, (overall[1] + overall[2]) / 2.0);
  ASSERT_TRUE(cpu.single_thread && cpu.multi_thread);
}

TEST_P(StorageTest, SessionLinksTheTwoPayloadsOfOneRun) {
  insert(record_of(compute_document(0, "18c-1"), "c", 1));
  insert(record_of(precision_document(0, "18c-1"), "p", 2));
  insert(record_of(compute_document(1, "18c-2"), "other", 3));
  const auto linked = storage_->session_results("18c-1");
  ASSERT_EQ(linked.size(), 2u);
  // The test expects the linked results in arrival order, compute at 1 before precision at 2.
  EXPECT_EQ(linked[0].id, "c");
  EXPECT_EQ(linked[1].id, "p");
  EXPECT_FALSE(linked[1].document.empty());
  // An empty session id links nothing, so results sent without a session are never grouped
  // together.
  EXPECT_TRUE(storage_->session_results("").empty());
}

// The memory leaderboard: cache results with their levels and mem results, by bandwidth or
// newest first; results without a bandwidth are left out of both orders.
TEST_P(StorageTest, ListsMainMemoryBandwidthBestOrNewestFirst) {
  const StoredResult cache = record_of(cache_document(), "cache", 1);
  // The cache fixture must yield a bandwidth, or the list checks below would test nothing.
  ASSERT_TRUE(cache.bandwidth_gbs);
  insert(cache);
  insert(record_of(mem_document(), "mem", 2));
  insert(record_of(single_document(), "first-level-only", 3));
  insert(record_of(compute_document(), "compute", 4));
  const auto back = storage_->get("cache");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bandwidth_gbs, cache.bandwidth_gbs);  // exact double round trip

  const auto ids = [&](const ResultQuery& query) {
    std::vector<std::string> out;
    for (const StoredResult& r : storage_->query(query)) out.push_back(r.id);
    // Each list is also checked against count, so the two cannot drift apart.
    EXPECT_EQ(storage_->count(query), static_cast<std::int64_t>(out.size()));
    return out;
  };
  ResultQuery query;
  query.kind = "single";
  query.sort = ResultSort::Bandwidth;
  EXPECT_EQ(ids(query), (std::vector<std::string>{"cache", "mem"}));  // 6.67 and 4.03 GB/s
  query.ascending = true;
  EXPECT_EQ(ids(query), (std::vector<std::string>{"mem", "cache"}));
  query = ResultQuery{};
  query.kind = "single";
  query.with_bandwidth = true;
  // with_bandwidth keeps the default newest-first order and drops first-level-only, whose result
  // has no bandwidth.
  EXPECT_EQ(ids(query), (std::vector<std::string>{"mem", "cache"}));
  query.with_bandwidth = false;
  // Without the bandwidth filter all three results stored as kind single are listed.
  EXPECT_EQ(ids(query).size(), 3u);
}

TEST_P(StorageTest, RemoveDeletesOnlyThatResult) {
  insert(record_of(compute_document(0), "keep", 1));
  insert(record_of(compute_document(1), "drop", 2));
  EXPECT_TRUE(storage_->remove("drop"));
  // A second remove of the same id reports false, so the return tells whether a row was actually
  // deleted.
  EXPECT_FALSE(storage_->remove("drop"));
  EXPECT_FALSE(storage_->get("drop"));
  EXPECT_TRUE(storage_->get("keep"));
}

TEST_P(StorageTest, ReopeningKeepsTheDataAndTheSchema) {
  insert(record_of(compute_document(0), "kept", 1));
  storage_.reset();
  // The same URL is opened again, so the file or database made earlier must hold both rows and
  // schema.
  storage_ = open_storage(url_);
  EXPECT_TRUE(storage_->get("kept"));
  EXPECT_TRUE(storage_->healthy());
  // An insert after reopening shows the reopened schema still accepts writes.
  insert(record_of(compute_document(1), "after", 2));
}

TEST_P(StorageTest, ConcurrentWritersAndReadersLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kEach = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // All threads share the fixture's one Storage through the captured this; t is copied so each
    // thread gets its own range.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // n runs from 0 to 159 with no repeats, and single_document(n) differs per n, so no insert
        // may be refused as a replay.
        const int n = t * kEach + i;
        std::string existing;
        const auto outcome =
            storage_->insert(record_of(single_document(n), "id" + std::to_string(n), n), existing);
        EXPECT_EQ(outcome, InsertOutcome::Stored);
        EXPECT_TRUE(storage_->get("id" + std::to_string(n)));
        ResultQuery query;
        query.limit = 5;
        EXPECT_FALSE(storage_->query(query).empty());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads times 20 inserts must leave exactly 160 rows.
  EXPECT_EQ(storage_->count(ResultQuery{}), kThreads * kEach);
}

TEST_P(StorageTest, HeldResultsStayOutOfEveryListUntilReleased) {
  std::vector<StoredResult> released;
  for (int i = 0; i < 4; ++i) {
    released.push_back(
        record_of(compute_document(i, i == 0 ? "run" : ""), "c" + std::to_string(i), 10 + i));
    insert(released.back());
  }
  StoredResult held = record_of(compute_document(9), "held", 20);
  held.session_id = "run";
  held.held = true;
  insert(held);
  insert(record_of(precision_document(), "p", 30));

  const auto back = storage_->get("held");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->held);
  EXPECT_FALSE(storage_->get("c1")->held);

  struct Case {
    std::string name;
    ResultQuery query;
    std::int64_t count;
  };
  ResultQuery newest, compute, by_overall, by_mt_of_model, held_only, held_by_overall;
  compute.kind = "compute";
  by_overall.sort = ResultSort::Overall;
  by_mt_of_model.sort = ResultSort::MultiThread;
  by_mt_of_model.cpu_model = "Fixture CPU @ 3.00GHz";
  held_only.held = true;
  held_by_overall = by_overall;
  held_by_overall.held = true;
  const Case cases[] = {
      {"newest", newest, 5},        {"one kind", compute, 4},
      {"sorted", by_overall, 4},    {"sorted, one model", by_mt_of_model, 4},
      {"held ones", held_only, 1},  {"held ones, sorted", held_by_overall, 1},
  };
  const auto ids_of = [](const std::vector<StoredResult>& list) {
    std::set<std::string> ids;
    for (const auto& r : list) ids.insert(r.id);
    return ids;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(storage_->count(c.query), c.count);
    const auto ids = ids_of(storage_->query(c.query));
    EXPECT_EQ(static_cast<std::int64_t>(ids.size()), c.count);
    // A held result shows up only in lists that ask for held ones, and those lists show only held
    // results.
    EXPECT_EQ(ids.count("held"), c.query.held ? 1u : 0u);
  }
  // Summaries, score lists and session links skip held results just as the lists do.
  ASSERT_EQ(storage_->cpu_summaries().size(), 1u);
  EXPECT_EQ(storage_->cpu_summaries()[0].result_count, 5);
  EXPECT_EQ(storage_->cpu_summaries()[0].compute_count, 4);
  EXPECT_EQ(storage_->overall_scores("GenuineIntel", "Fixture CPU @ 3.00GHz").size(), 4u);
  EXPECT_EQ(storage_->session_results("run").size(), 1u);

  // The peers of a new compute result: released ones of its kind and model, newest first.
  const auto peers = storage_->released_peers(held, 3);
  ASSERT_EQ(peers.size(), 3u);
  for (std::size_t i = 0; i < peers.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(peers[i].st_gflops && peers[i].mt_gflops);
    // Peers come newest first, so peers[0] matches c3 at arrival 13 and peers[2] matches c1.
    EXPECT_EQ(*peers[i].st_gflops, *released[3 - i].st_gflops);
    EXPECT_EQ(*peers[i].mt_gflops, *released[3 - i].mt_gflops);
    // The test expects peers to carry no fp32 value.
    EXPECT_FALSE(peers[i].gflops_fp32);
  }
  StoredResult other_model = held;
  other_model.cpu_model = "Other CPU";
  EXPECT_TRUE(storage_->released_peers(other_model, 3).empty());
  // A precision result finds the one released precision result as its peer, even with room for 10.
  EXPECT_EQ(storage_->released_peers(record_of(precision_document(1), "x", 0), 10).size(), 1u);

  EXPECT_FALSE(storage_->release("missing"));
  EXPECT_TRUE(storage_->release("held"));
  // Releasing an already released result still reports true; only an unknown id gives false.
  EXPECT_TRUE(storage_->release("held"));
  EXPECT_FALSE(storage_->get("held")->held);
  EXPECT_EQ(storage_->count(by_overall), 5);
  EXPECT_EQ(storage_->count(held_only), 0);
  EXPECT_EQ(storage_->session_results("run").size(), 2u);
  EXPECT_EQ(storage_->overall_scores("GenuineIntel", "Fixture CPU @ 3.00GHz").size(), 5u);
}

// A database as the server before held results left it: schema version 3, one result.
const char* const kVersion3Database[] = {
    "CREATE TABLE schema_version (version BIGINT NOT NULL)",
    "INSERT INTO schema_version (version) VALUES (1), (2), (3)",
    R"(CREATE TABLE results (
  id TEXT PRIMARY KEY, kind TEXT NOT NULL, mode TEXT NOT NULL, precision TEXT NOT NULL,
  nickname TEXT NOT NULL, cpu_vendor TEXT NOT NULL, cpu_model TEXT NOT NULL,
  cpu_arch TEXT NOT NULL, logical_cores BIGINT NOT NULL, physical_cores BIGINT NOT NULL,
  socket_count BIGINT NOT NULL, threads BIGINT NOT NULL, overall_score BIGINT, st_score BIGINT,
  mt_score BIGINT, st_gflops DOUBLE PRECISION, mt_gflops DOUBLE PRECISION,
  gflops DOUBLE PRECISION, gflops_fp64 DOUBLE PRECISION, gflops_fp32 DOUBLE PRECISION,
  gflops_fp16 DOUBLE PRECISION, gflops_int8 DOUBLE PRECISION, gflops_fp4 DOUBLE PRECISION,
  os_version TEXT NOT NULL, session_id TEXT, received_at BIGINT NOT NULL,
  client_address TEXT NOT NULL, fingerprint TEXT NOT NULL, token TEXT NOT NULL UNIQUE))",
    "CREATE TABLE documents (id TEXT PRIMARY KEY, document TEXT NOT NULL)",
    "CREATE INDEX results_received ON results (received_at DESC, id)",
    "CREATE INDEX results_model_scores ON results (cpu_model, cpu_vendor, overall_score, "
    "st_score, mt_score)",
    "CREATE INDEX results_by_overall ON results (overall_score DESC, received_at DESC, id, kind, "
    "cpu_model, cpu_vendor, physical_cores, nickname) WHERE overall_score IS NOT NULL",
    "INSERT INTO results VALUES ('old', 'compute', 'compute', 'float', 'veteran', "
    "'GenuineIntel', 'Old CPU', 'x86_64', 16, 8, 1, 16, 2950, 500, 4000, 5.0, 40.0, 40.0, NULL, "
    "NULL, NULL, NULL, NULL, 'Debian', NULL, 1000, '127.0.0.1', 'ab', 'cd')",
    "INSERT INTO documents VALUES ('old', '{}')",
};

TEST_P(StorageTest, AnEarlierDatabaseKeepsItsResultsReleased) {
  // The fixture's storage is dropped so the old schema can be built from scratch first.
  storage_.reset();
  std::string url;
  std::unique_ptr<SqlBackend> backend;
  if (GetParam() == "sqlite") {
    url = "sqlite:" + dir_.path() + "/version3.db";
    backend = open_sqlite_backend(dir_.path() + "/version3.db", 1, DatabaseTimeouts{});
  } else {
    // SetUp has already skipped the test if no cluster started, so cluster_ is set on this path.
    url = cluster_->create_database();
    backend = open_postgres_backend(url, 1, DatabaseTimeouts{});
  }
  // The statements build a version-3 database with one result, before any held column existed.
  backend->with_schema_writer([](SqlConnection& db) {
    for (const char* statement : kVersion3Database) db.execute(statement);
  });
  // The backend is closed before open_storage, so the upgrade sees the finished old database.
  backend.reset();

  storage_ = open_storage(url);
  const auto old = storage_->get("old");
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->held);
  ResultQuery by_overall;
  by_overall.sort = ResultSort::Overall;
  // The upgraded old result counts as released and shows in the scored list.
  EXPECT_EQ(storage_->count(by_overall), 1);
  StoredResult held = record_of(compute_document(0), "new", 2000);
  held.held = true;
  insert(held);
  // The new held result stays out of the count, which is still 1.
  EXPECT_EQ(storage_->count(by_overall), 1);
  by_overall.held = true;
  EXPECT_EQ(storage_->query(by_overall).at(0).id, "new");
  // Opening it again finds the schema current.
  storage_.reset();
  storage_ = open_storage(url);
  // The held flag survives another open, which must not upgrade the current schema again.
  EXPECT_TRUE(storage_->get("new")->held);
}

TEST_P(StorageTest, KeepsConditionsAndListsCleanRunsOnly) {
  const auto with_conditions = [](std::string document, const std::string& others) {
    // pop_back removes the document's closing brace so a conditions object can be added before
    // closing it again; the document must end with '}'.
    document.pop_back();
    return document +
           ",\"conditions\":{\"phases\":[{\"phase\":\"Single-Core\","
           "\"others_percent\":" +
           others + ",\"steal_percent\":0}]}}";
  };
  insert(record_of(compute_document(1), "plain", 100));
  insert(record_of(with_conditions(compute_document(2), "2.5"), "clean", 101));
  insert(record_of(with_conditions(compute_document(3), "48"), "busy", 102));

  const auto busy = storage_->get("busy");
  ASSERT_TRUE(busy);
  // 48 percent of others' load marks the result disturbed, while 2.5 below does not.
  EXPECT_TRUE(busy->disturbed);
  EXPECT_EQ(nlohmann::json::parse(busy->conditions)["phases"][0]["others_percent"], 48);
  const auto clean = storage_->get("clean");
  ASSERT_TRUE(clean);
  EXPECT_FALSE(clean->disturbed);
  EXPECT_FALSE(clean->conditions.empty());
  const auto plain = storage_->get("plain");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->disturbed);
  // A document without conditions stores them empty and counts as undisturbed.
  EXPECT_TRUE(plain->conditions.empty());

  for (const ResultSort sort : {ResultSort::Newest, ResultSort::Overall}) {
    SCOPED_TRACE(result_sort_name(sort));
    ResultQuery query;
    query.sort = sort;
    EXPECT_EQ(storage_->count(query), 3);
    // clean_only drops only the disturbed result, under both newest and overall sorts.
    query.clean_only = true;
    EXPECT_EQ(storage_->count(query), 2);
    for (const StoredResult& r : storage_->query(query)) EXPECT_NE(r.id, "busy");
  }
}

// The name generator turns each parameter into the test name's suffix, such as
// StorageTest.X/sqlite.
INSTANTIATE_TEST_SUITE_P(Backends, StorageTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST(OpenStorage, RefusesUnknownUrlsAndUnreachableDatabases) {
  EXPECT_THROW(open_storage("mysql://x"), std::invalid_argument);
  // A sqlite URL with an empty path is refused as an argument, not as a failed open.
  EXPECT_THROW(open_storage("sqlite:"), std::invalid_argument);
  // A file in a folder that does not exist fails when the database is opened, so it is a
  // runtime_error.
  EXPECT_THROW(open_storage("sqlite:/nonexistent-folder/x/results.db"), std::runtime_error);
}

TEST(OpenStorage, RefusesADatabaseOfANewerSchema) {
  TempDir dir;
  const std::string url = "sqlite:" + dir.path() + "/results.db";
  // The first open creates the current schema and its version rows.
  open_storage(url);
  // A later server version stored its schema here.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() + "/results.db").c_str(), &db), SQLITE_OK);
  // A version row above what this code writes makes the schema newer than it knows.
  EXPECT_EQ(sqlite3_exec(db, "INSERT INTO schema_version VALUES (99)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  EXPECT_THROW(open_storage(url), std::runtime_error);
}

// A database of the schema before the bandwidth column: upgrading fills it for the mem
// results it holds from their documents.
TEST(OpenStorage, UpgradingFillsTheBandwidthOfStoredMemResults) {
  TempDir dir;
  const std::string url = "sqlite:" + dir.path() + "/results.db";
  // The mem fixture's bandwidth, worked out at verification, is the value the upgrade must restore
  // from the stored document.
  const StoredResult mem = record_of(mem_document(), "mem", 1);
  {
    const auto storage = open_storage(url);
    std::string existing;
    ASSERT_EQ(storage->insert(mem, existing), InsertOutcome::Stored);
    ASSERT_EQ(storage->insert(record_of(single_document(), "cache", 2), existing),
              InsertOutcome::Stored);
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() + "/results.db").c_str(), &db), SQLITE_OK);
  // The indexes that carry the newer columns go first (the upgrade makes them again).
  std::vector<std::string> newer_indexes;
  // Indexed columns cannot be dropped in SQLite, so every index whose definition names disturbed
  // is found first through sqlite_master.
  sqlite3_exec(
      db, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql LIKE '%disturbed%'",
      [](void* names, int, char** values, char**) {
        // The callback collects each index name; returning 0 lets sqlite3_exec go on to the next
        // row.
        static_cast<std::vector<std::string>*>(names)->push_back(values[0]);
        return 0;
      },
      &newer_indexes, nullptr);
  EXPECT_FALSE(newer_indexes.empty());
  for (const std::string& name : newer_indexes) {
    const std::string statement = "DROP INDEX " + name;
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  // Dropping the columns and the version 6 and 5 rows leaves the file as a database from before
  // bandwidth_gbs existed.
  for (const char* statement :
       {"ALTER TABLE results DROP COLUMN disturbed", "ALTER TABLE results DROP COLUMN conditions",
        "DELETE FROM schema_version WHERE version = 6",
        "ALTER TABLE results DROP COLUMN bandwidth_gbs",
        "DELETE FROM schema_version WHERE version = 5"}) {
    EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK) << statement;
  }
  sqlite3_close(db);

  const auto storage = open_storage(url);
  const auto mem_back = storage->get("mem");
  ASSERT_TRUE(mem_back && mem_back->bandwidth_gbs);
  EXPECT_EQ(*mem_back->bandwidth_gbs, *mem.bandwidth_gbs);
  const auto cache_back = storage->get("cache");
  ASSERT_TRUE(cache_back);
  // The result from single_document still has no bandwidth after the upgrade, so only mem results
  // are filled.
  EXPECT_FALSE(cache_back->bandwidth_gbs);
}

}  // namespace
}  // namespace vantorel
