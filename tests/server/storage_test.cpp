#include "server/storage.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <thread>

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
  Verification verification = verify_submission(document);
  EXPECT_EQ(verification.status, 0) << verification.error;
  StoredResult result = verification.result;
  result.id = id;
  result.received_at_ms = at_ms;
  result.client_address = "127.0.0.1";
  if (!nickname.empty()) result.nickname = nickname;
  return result;
}

// The same suite runs on a SQLite file and on a throwaway PostgreSQL cluster, one cluster
// per test program run.
class StorageTest : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {}
  static void TearDownTestSuite() { cluster_.reset(); }

  void SetUp() override {
    if (GetParam() == "sqlite") {
      url_ = "sqlite:" + dir_.path() + "/results.db";
    } else {
      if (!cluster_ && skip_reason_.empty()) cluster_ = PostgresCluster::start(skip_reason_);
      if (!cluster_) GTEST_SKIP() << "PostgreSQL tests skipped: " << skip_reason_;
      url_ = cluster_->create_database();
    }
    storage_ = open_storage(url_);
  }

  void insert(const StoredResult& result) {
    std::string existing;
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
  EXPECT_EQ(back->gflops_fp64, std::nullopt);
  EXPECT_EQ(back->session_id, "s-1");
  EXPECT_EQ(back->received_at_ms, 1700000000123);
  EXPECT_EQ(back->token, compute.token);

  const StoredResult precision = record_of(precision_document(), "a2", 1700000000124);
  insert(precision);
  const auto precision_back = storage_->get("a2");
  ASSERT_TRUE(precision_back);
  EXPECT_EQ(precision_back->gflops_fp16, precision.gflops_fp16);
  EXPECT_EQ(precision_back->overall_score, std::nullopt);
  EXPECT_EQ(precision_back->session_id, "");
  EXPECT_FALSE(storage_->get("missing"));
}

TEST_P(StorageTest, AReplayIsStoredOnce) {
  insert(record_of(single_document(), "first", 1));
  std::string existing;
  EXPECT_EQ(storage_->insert(record_of(single_document(), "second", 2, "someone else"), existing),
            InsertOutcome::Duplicate);
  EXPECT_EQ(existing, "first");
  EXPECT_FALSE(storage_->get("second"));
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
  EXPECT_EQ(newest.front().id, "s0");
  EXPECT_TRUE(newest.front().document.empty());

  ResultQuery by_score;
  by_score.sort = ResultSort::Overall;
  const auto ranked = storage_->query(by_score);
  ASSERT_EQ(ranked.size(), 6u);  // only results with a score
  for (std::size_t i = 1; i < ranked.size(); ++i) {
    EXPECT_GE(*ranked[i - 1].overall_score, *ranked[i].overall_score);
  }
  EXPECT_EQ(ranked.front().id, "c5");

  ResultQuery page = by_score;
  page.limit = 2;
  page.offset = 2;
  const auto second_page = storage_->query(page);
  ASSERT_EQ(second_page.size(), 2u);
  EXPECT_EQ(second_page[0].id, ranked[2].id);
  EXPECT_EQ(second_page[1].id, ranked[3].id);
  EXPECT_EQ(storage_->count(page), 6);

  struct Case {
    std::string name;
    ResultQuery query;
    std::int64_t count;
  };
  ResultQuery kind, cpu, cpu_literal, nickname, fp64, model, kind_fp64;
  kind.kind = "precision";
  cpu.cpu = "fixture cpu";    // case ignored
  cpu_literal.cpu = "CPU_@";  // '_' matches itself only
  nickname.nickname = "odd";
  fp64.sort = ResultSort::Fp64;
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
    const StoredResult r = record_of(compute_document(i), "c" + std::to_string(i), 100 + i % 3);
    overall.push_back(*r.overall_score);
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
  for (std::size_t i = 0; i < down.size(); ++i) EXPECT_EQ(up[i].id, down[down.size() - 1 - i].id);
  ResultQuery oldest_first;
  oldest_first.ascending = true;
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
  EXPECT_EQ(cpu.result_count, 5);
  EXPECT_EQ(cpu.compute_count, 4);
  ASSERT_TRUE(cpu.overall);
  std::sort(overall.begin(), overall.end());
  EXPECT_EQ(cpu.overall->best, overall[3]);
  EXPECT_EQ(cpu.overall->median, (overall[1] + overall[2]) / 2.0);
  ASSERT_TRUE(cpu.single_thread && cpu.multi_thread);
}

TEST_P(StorageTest, SessionLinksTheTwoPayloadsOfOneRun) {
  insert(record_of(compute_document(0, "18c-1"), "c", 1));
  insert(record_of(precision_document(0, "18c-1"), "p", 2));
  insert(record_of(compute_document(1, "18c-2"), "other", 3));
  const auto linked = storage_->session_results("18c-1");
  ASSERT_EQ(linked.size(), 2u);
  EXPECT_EQ(linked[0].id, "c");
  EXPECT_EQ(linked[1].id, "p");
  EXPECT_FALSE(linked[1].document.empty());
  EXPECT_TRUE(storage_->session_results("").empty());
}

// The memory leaderboard: cache results with their levels and mem results, by bandwidth or
// newest first; results without a bandwidth are left out of both orders.
TEST_P(StorageTest, ListsMainMemoryBandwidthBestOrNewestFirst) {
  const StoredResult cache = record_of(cache_document(), "cache", 1);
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
  EXPECT_EQ(ids(query), (std::vector<std::string>{"mem", "cache"}));
  query.with_bandwidth = false;
  EXPECT_EQ(ids(query).size(), 3u);
}

TEST_P(StorageTest, RemoveDeletesOnlyThatResult) {
  insert(record_of(compute_document(0), "keep", 1));
  insert(record_of(compute_document(1), "drop", 2));
  EXPECT_TRUE(storage_->remove("drop"));
  EXPECT_FALSE(storage_->remove("drop"));
  EXPECT_FALSE(storage_->get("drop"));
  EXPECT_TRUE(storage_->get("keep"));
}

TEST_P(StorageTest, ReopeningKeepsTheDataAndTheSchema) {
  insert(record_of(compute_document(0), "kept", 1));
  storage_.reset();
  storage_ = open_storage(url_);
  EXPECT_TRUE(storage_->get("kept"));
  EXPECT_TRUE(storage_->healthy());
  insert(record_of(compute_document(1), "after", 2));
}

TEST_P(StorageTest, ConcurrentWritersAndReadersLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kEach = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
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
  EXPECT_EQ(storage_->count(ResultQuery{}), kThreads * kEach);
}

INSTANTIATE_TEST_SUITE_P(Backends, StorageTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST(OpenStorage, RefusesUnknownUrlsAndUnreachableDatabases) {
  EXPECT_THROW(open_storage("mysql://x"), std::invalid_argument);
  EXPECT_THROW(open_storage("sqlite:"), std::invalid_argument);
  EXPECT_THROW(open_storage("sqlite:/nonexistent-folder/x/results.db"), std::runtime_error);
}

TEST(OpenStorage, RefusesADatabaseOfANewerSchema) {
  TempDir dir;
  const std::string url = "sqlite:" + dir.path() + "/results.db";
  open_storage(url);
  // A later server version stored its schema here.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() + "/results.db").c_str(), &db), SQLITE_OK);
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
  for (const char* statement :
       {"DROP INDEX results_by_bandwidth", "ALTER TABLE results DROP COLUMN bandwidth_gbs",
        "DELETE FROM schema_version WHERE version = 4"}) {
    EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK) << statement;
  }
  sqlite3_close(db);

  const auto storage = open_storage(url);
  const auto mem_back = storage->get("mem");
  ASSERT_TRUE(mem_back && mem_back->bandwidth_gbs);
  EXPECT_EQ(*mem_back->bandwidth_gbs, *mem.bandwidth_gbs);
  const auto cache_back = storage->get("cache");
  ASSERT_TRUE(cache_back);
  EXPECT_FALSE(cache_back->bandwidth_gbs);
}

}  // namespace
}  // namespace vantorel
