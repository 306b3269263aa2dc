/*
 * Tests the per-model summary of stored results at three levels: the figure_stats helper on small
 * value sets, the storage query and the /api/cpus/{vendor}/{model}/summary endpoint on both SQLite
 * and PostgreSQL, and the real client binary placing its own run among results seeded into an
 * in-process server. record_of turns a test document into a StoredResult through
 * verify_submission, and encoded builds the escaped path segments. Each test opens its storage
 * first and only then starts the server over it.
 */
#include "server/model_summary.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/verify.hpp"
#include "server_fixtures.hpp"
#include "support/run_program.hpp"

namespace vantorel {
namespace {

using nlohmann::json;
using testing::compute_document;
using testing::http_get;
using testing::InProcessServer;
using testing::mem_document;
using testing::PostgresCluster;
using testing::TempDir;

// Runs the document through verify_submission, so vendor, model, threads and scores come from the
// document itself; only id, receive time and address are overridden. A nonzero status fails the
// test but still returns whatever result the verification held.
StoredResult record_of(const std::string& document, const std::string& id, std::int64_t at_ms) {
  Verification verification = verify_submission(document);
  EXPECT_EQ(verification.status, 0) << verification.error;
  StoredResult result = verification.result;
  result.id = id;
  result.received_at_ms = at_ms;
  result.client_address = "127.0.0.1";
  return result;
}

// Percent-escapes every byte except ASCII letters, digits, '-', '.' and '_', in uppercase hex, so
// a model name with spaces or '/' stays one path segment; byte 0xC2 gives high nibble 12 and low
// nibble 2, so "%C2".
std::string encoded(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    // The cast keeps bytes above 127 non-negative, which std::isalnum requires and which the
    // nibble shifts below rely on.
    const auto byte = static_cast<unsigned char>(ch);
    if (std::isalnum(byte) != 0 || ch == '-' || ch == '.' || ch == '_') {
      out += ch;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

// Median and quartiles of sorted values by hand: the value at (n - 1) × p, interpolated.
TEST(FigureStats, CountExtremesQuartilesAndMedian) {
  struct Case {
    std::vector<double> values;
    double min, q1, median, q3, max;
  };
  // Example for {4, 1, 3, 2}: sorted 1, 2, 3, 4 with n - 1 = 3; q1 sits at 0.75, so 1 + 0.75 × 1 =
  // 1.75; the median at 1.5 gives 2.5; q3 at 2.25 gives 3.25. For {-1, 0.5}, q1 is -1 + 0.25 × 1.5
  // = -0.625.
  const Case cases[] = {
      {{7}, 7, 7, 7, 7, 7},
      {{4, 1, 3, 2}, 1, 1.75, 2.5, 3.25, 4},
      {{50, 10, 40, 20, 30}, 10, 20, 30, 40, 50},
      {{1, 1, 1, 9, 9, 9}, 1, 1, 5, 9, 9},
      {{-1, 0.5}, -1, -0.625, -0.25, 0.125, 0.5},
  };
  for (const Case& c : cases) {
    // The case sizes 1, 4, 5, 6 and 2 all differ, so the size alone names the failing case.
    SCOPED_TRACE(c.values.size());
    const FigureStats stats = figure_stats(c.values);
    EXPECT_EQ(stats.count, static_cast<std::int64_t>(c.values.size()));
    EXPECT_DOUBLE_EQ(stats.min, c.min);
    EXPECT_DOUBLE_EQ(stats.q1, c.q1);
    EXPECT_DOUBLE_EQ(stats.median, c.median);
    EXPECT_DOUBLE_EQ(stats.q3, c.q3);
    EXPECT_DOUBLE_EQ(stats.max, c.max);
    EXPECT_TRUE(std::is_sorted(stats.values.begin(), stats.values.end()));
  }
  // Empty input must give a count of zero; the other fields are not checked for it.
  EXPECT_EQ(figure_stats({}).count, 0);
}

// One suite on a SQLite file and on a throwaway PostgreSQL cluster: which stored results a
// summary takes, and the summary as the read API serves it.
class ModelSummaryTest : public ::testing::TestWithParam<std::string> {
 protected:
  // The cluster is shared by every test of the suite and is released once, after the last one.
  static void TearDownTestSuite() { cluster_.reset(); }

  void SetUp() override {
    std::string url;
    if (GetParam() == "sqlite") {
      url = "sqlite:" + dir_.path() + "/results.db";
    } else {
      // The cluster is started at most once: after a failed start skip_reason_ is non-empty, so
      // later tests skip at once instead of retrying.
      if (!cluster_ && skip_reason_.empty()) cluster_ = PostgresCluster::start(skip_reason_);
      if (!cluster_) GTEST_SKIP() << "PostgreSQL tests skipped: " << skip_reason_;
      url = cluster_->create_database();
    }
    storage_ = open_storage(url);
    ApiSettings settings;
    settings.rate_per_second = 0;
    server_ = std::make_unique<InProcessServer>(*storage_, settings);
  }

  void insert(const StoredResult& result) {
    std::string existing;
    // An ASSERT inside a helper only returns from the helper; the calling test carries on with the
    // failure recorded.
    ASSERT_EQ(storage_->insert(result, existing), InsertOutcome::Stored);
  }

  // Only vendor and model are escaped; the query string is sent as given, so callers write it
  // already encoded. Parsing with exceptions off turns a non-JSON body into a discarded value
  // instead of throwing.
  json summary(const std::string& vendor, const std::string& model, const std::string& query,
               int expected_status = 200) {
    const auto answer = http_get(server_->base_url(), "/api/cpus/" + encoded(vendor) + "/" +
                                                          encoded(model) + "/summary?" + query);
    EXPECT_EQ(answer.status, expected_status) << answer.body;
    return json::parse(answer.body, nullptr, false);
  }

  TempDir dir_;
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<InProcessServer> server_;
  static std::unique_ptr<PostgresCluster> cluster_;
  static std::string skip_reason_;
};

std::unique_ptr<PostgresCluster> ModelSummaryTest::cluster_;
std::string ModelSummaryTest::skip_reason_;

TEST_P(ModelSummaryTest, SameModelModeAndThreadsOnly) {
  std::vector<StoredResult> matching;
  for (int i = 0; i < 6; ++i) {
    matching.push_back(record_of(compute_document(i), "m" + std::to_string(i), 1000 + i));
  }
  // The same model stored with blanks around it is the same model.
  matching[5].cpu_model = "  " + matching[5].cpu_model + " ";
  for (const auto& r : matching) insert(r);
  const std::string vendor = matching[0].cpu_vendor;
  const std::string model = matching[0].cpu_model;
  const std::int64_t threads = matching[0].threads;

  // Each of the four records below differs from the six matching ones in exactly one respect:
  // held, thread count, model name or mode.
  StoredResult held = record_of(compute_document(20), "h", 2000);
  held.held = true;
  StoredResult more_threads = record_of(compute_document(21), "t", 2001);
  more_threads.threads = threads + 1;
  StoredResult other_model = record_of(compute_document(22), "o", 2002);
  other_model.cpu_model = model + " v2";
  // The mem document names the same model; vendor and threads are forced equal so that only the
  // mode differs.
  StoredResult other_mode = record_of(mem_document(23, model), "x", 2003);
  other_mode.cpu_vendor = vendor;
  other_mode.threads = threads;
  for (const auto& r : {held, more_threads, other_model, other_mode}) insert(r);

  // The leading blank in the requested model is ignored as well; a count of 6 shows all four
  // differing records were left out.
  const json body = summary(vendor, " " + model, "kind=compute&threads=" + std::to_string(threads));
  EXPECT_EQ(body["count"], 6);
  std::vector<double> overall;
  for (const auto& r : matching) overall.push_back(static_cast<double>(*r.overall_score));
  std::sort(overall.begin(), overall.end());
  const json& figure = body["figures"]["overall_score"];
  EXPECT_EQ(figure["count"], 6);
  // With six sorted values the median is the mean of the third and fourth.
  EXPECT_DOUBLE_EQ(figure["median"].get<double>(), (overall[2] + overall[3]) / 2);
  EXPECT_DOUBLE_EQ(figure["min"].get<double>(), overall.front());
  EXPECT_DOUBLE_EQ(figure["max"].get<double>(), overall.back());
  EXPECT_EQ(figure["values"].get<std::vector<double>>(), overall);
  for (const char* key : {"st_score", "mt_score", "st_gflops", "mt_gflops"}) {
    EXPECT_EQ(body["figures"][key]["count"], 6) << key;
  }

  // Without a thread count the other thread count joins in; the mem result never does.
  EXPECT_EQ(summary(vendor, model, "kind=compute")["count"], 7);
  EXPECT_EQ(summary(vendor, model, "kind=mem&precision=float")["count"], 1);
  EXPECT_EQ(summary(vendor, model, "kind=mem&precision=fp16")["count"], 0);
  // The vendor must match as well as the model.
  EXPECT_EQ(summary("OtherVendor", model, "kind=compute")["count"], 0);

  // The newest first when the cap cuts.
  ModelResultsQuery query;
  query.cpu_vendor = vendor;
  query.cpu_model = model;
  query.mode = "compute";
  query.threads = threads;
  query.limit = 2;
  // matching[5] has the latest receive time (1005) and the padded model name, so the storage query
  // both trims the model and returns documents newest first, cut to the limit of 2.
  EXPECT_EQ(storage_->model_documents(query),
            (std::vector<std::string>{matching[5].document, matching[4].document}));
}

TEST_P(ModelSummaryTest, RefusesBadParameters) {
  // Refused in turn: an unknown kind, no kind, a zero thread count, a non-numeric one and an
  // unknown precision.
  for (const std::string& query :
       {std::string("kind=precision"), std::string(""), std::string("kind=compute&threads=0"),
        std::string("kind=compute&threads=x"), std::string("kind=mem&precision=FP16%27")}) {
    SCOPED_TRACE(query);
    EXPECT_TRUE(summary("V", "M", query, 400).contains("error"));
  }
  // A 300-character model name is refused even with a valid query.
  EXPECT_TRUE(summary("V", std::string(300, 'm'), "kind=compute", 400).contains("error"));
}

// The parameter string becomes the suffix of each test name.
INSTANTIATE_TEST_SUITE_P(Backends, ModelSummaryTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// The real client against the real server holding results of this machine's model: placed
// by median and percentile, or told that there are too few.
class ClientCompareWithServer : public ::testing::Test {
 protected:
  void SetUp() override {
    storage_ = open_storage("sqlite:" + dir_.path() + "/results.db");
    ApiSettings settings;
    settings.rate_per_second = 0;
    server_ = std::make_unique<InProcessServer>(*storage_, settings);
  }

  // A short mem run that does not submit, prints JSON and compares with this server; extra flags
  // go after the fixed ones.
  testing::ProgramRun client(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {VANTOREL_BINARY,    "--mode=mem",
                                     "--size=32x32x32",  "--time=0.02",
                                     "--repeats=1",      "--no-warmup",
                                     "--no-submit",      "--output=json",
                                     "--compare=server", "--results-url=" + server_->base_url()};
    args.insert(args.end(), extra.begin(), extra.end());
    testing::ProgramOptions options;
    options.timeout_sec = 60;
    return testing::run_program(args, options);
  }

  TempDir dir_;
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<InProcessServer> server_;
};

TEST_F(ClientCompareWithServer, MedianAndPercentileOfTheModelsResults) {
  // The server starts empty, so the first run has nothing to compare with.
  const auto first = client({});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const json report = json::parse(first.out);
  const std::string vendor = report["cpu"]["vendor"];
  const std::string model = report["cpu"]["model"];
  const std::int64_t threads = report["measured"]["threads"];
  const double measured = report["results"][0]["gflops_avg"];
  EXPECT_EQ(report["comparison_with"]["compared"], false);
  EXPECT_EQ(report["comparison_with"]["model_count"], 0);

  // Results of this model around what the machine just measured.
  const double factors[] = {0.5, 0.7, 0.9, 1.1, 1.3, 1.6, 2.0};
  std::vector<double> seeded;
  // Vendor and threads are copied from this machine's report so the seeded record matches the
  // client's query, and gflops_avg is rewritten to a known multiple of what was just measured.
  const auto seed = [&](int i) {
    StoredResult r = record_of(mem_document(i, model), "r" + std::to_string(i), 1000 + i);
    r.cpu_vendor = vendor;
    r.threads = threads;
    json document = json::parse(r.document);
    document["results"]["gflops_avg"] = measured * factors[i];
    r.document = document.dump();
    seeded.push_back(measured * factors[i]);
    std::string existing;
    ASSERT_EQ(storage_->insert(r, existing), InsertOutcome::Stored);
  };
  for (int i = 0; i < 4; ++i) seed(i);

  // With only four results and --fail-below set, the client exits with 5 and reports no figures.
  const auto few = client({"--fail-below=10"});
  EXPECT_EQ(few.exit_code, 5) << few.err;
  const json few_member = json::parse(few.out)["comparison_with"];
  EXPECT_EQ(few_member["compared"], false);
  EXPECT_EQ(few_member["model_count"], 4);
  EXPECT_NE(few_member["note"].get<std::string>().find("only 4 result"), std::string::npos);
  EXPECT_TRUE(few_member["figures"].empty());
  // Without --fail-below the same shortage is only a note in the text output and the exit code
  // stays 0.
  const auto few_text =
      testing::run_program({VANTOREL_BINARY, "--mode=mem", "--size=32x32x32", "--time=0.02",
                            "--repeats=1", "--no-warmup", "--no-submit", "--quiet",
                            "--compare=server", "--results-url=" + server_->base_url()});
  EXPECT_EQ(few_text.exit_code, 0) << few_text.err;
  EXPECT_NE(few_text.out.find("only 4 result(s) of this processor model"), std::string::npos)
      << few_text.out;

  // Seven results now reach the server, and with --fail-below=1 the run exits 0.
  for (int i = 4; i < 7; ++i) seed(i);
  const auto placed = client({"--fail-below=1"});
  EXPECT_EQ(placed.exit_code, 0) << placed.err;
  const json member = json::parse(placed.out)["comparison_with"];
  ASSERT_EQ(member["compared"], true) << member.dump();
  EXPECT_EQ(member["model_count"], 7);
  ASSERT_EQ(member["figures"].size(), 1u) << member.dump();  // the server knows GFLOPS only
  const json& row = member["figures"][0];
  EXPECT_EQ(row["figure"], "gflops");
  std::sort(seeded.begin(), seeded.end());
  // The member carries six decimals.
  const double tolerance = 1e-6 + 1e-9 * seeded[3];
  EXPECT_NEAR(row["median"].get<double>(), seeded[3], tolerance);
  EXPECT_NEAR(row["baseline"].get<double>(), seeded[3], tolerance);
  const double this_run = row["this_run"];
  // Percentile is values below plus half of the ties, over 7: if this run lies between the 0.9 and
  // 1.1 results, that is 3 / 7 × 100 ≈ 42.86.
  double below = 0, equal = 0;
  for (const double value : seeded) {
    if (value < this_run) ++below;
    if (value == this_run) ++equal;
  }
  EXPECT_NEAR(row["percentile"].get<double>(), (below + equal / 2) / 7 * 100, 0.01);
  EXPECT_EQ(row["count"], 7);
}

}  // namespace
}  // namespace vantorel
