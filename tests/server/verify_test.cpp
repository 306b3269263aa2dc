#include "server/verify.hpp"

#include <gtest/gtest.h>

#include <string>

#include "server_fixtures.hpp"

namespace vantorel {
namespace {

using testing::compute_document;
using testing::precision_document;
using testing::single_document;

// `text` with the first `from` replaced by `to`; fails the test when `from` is absent.
std::string edited(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The number text of `key` in a compact document, e.g. "5.123456789".
std::string value_of(const std::string& document, const std::string& key) {
  const auto at = document.find("\"" + key + "\":");
  EXPECT_NE(at, std::string::npos) << key;
  const auto start = at + key.size() + 3;
  return document.substr(start, document.find_first_of(",}", start) - start);
}

// One changed digit: the last digit of the value of `key`, turned into another digit.
std::string one_digit_changed(const std::string& document, const std::string& key) {
  const std::string value = value_of(document, key);
  std::string changed = value;
  char& last = changed.back();
  last = last == '9' ? '8' : static_cast<char>(last + 1);
  return edited(document, "\"" + key + "\":" + value, "\"" + key + "\":" + changed);
}

// The first hexadecimal digit of the digest member `key` changed.
std::string digest_digit_changed(std::string document, const std::string& key) {
  const auto at = document.find("\"" + key + "\":\"sha256:");
  EXPECT_NE(at, std::string::npos) << key;
  char& digit = document[at + key.size() + 11];
  digit = digit == '0' ? '1' : '0';
  return document;
}

TEST(VerifySubmission, AcceptsTheClientsOwnDocumentsAndFillsTheColumns) {
  const Verification compute = verify_submission(compute_document(3, "18c2f-ab12"));
  ASSERT_EQ(compute.status, 0) << compute.error;
  EXPECT_EQ(compute.result.kind, "compute");
  EXPECT_EQ(compute.result.cpu_model, "Fixture CPU @ 3.00GHz");
  EXPECT_EQ(compute.result.session_id, "18c2f-ab12");
  EXPECT_EQ(compute.result.threads, 16);
  ASSERT_TRUE(compute.result.st_score && compute.result.mt_score && compute.result.overall_score);
  EXPECT_EQ(*compute.result.st_score, 516);  // 5.164556789 GFLOPS
  EXPECT_EQ(*compute.result.mt_score, 3986);
  EXPECT_NE(compute.result.document.find("\"nickname\":\"fixture\""), std::string::npos);

  const Verification precision = verify_submission(precision_document(0, "18c2f-ab12"));
  ASSERT_EQ(precision.status, 0) << precision.error;
  EXPECT_EQ(precision.result.kind, "precision");
  EXPECT_EQ(precision.result.gflops_fp32, 100.0);
  EXPECT_EQ(precision.result.gflops_fp64, 50.0);
  EXPECT_EQ(precision.result.gflops_fp4, 20.0);
  EXPECT_FALSE(precision.result.overall_score);

  const Verification single = verify_submission(single_document(2));
  ASSERT_EQ(single.status, 0) << single.error;
  EXPECT_EQ(single.result.kind, "single");
  EXPECT_EQ(single.result.mode, "cache");
  EXPECT_EQ(single.result.gflops, 77.5);
  EXPECT_EQ(single.result.session_id, "");
}

TEST(VerifySubmission, RefusesEverySingleEditedValue) {
  const std::string compute = compute_document();
  const std::string precision = precision_document();
  const std::string single = single_document();
  struct Case {
    std::string name;
    std::string document;
    std::string message;
  };
  const Case cases[] = {
      {"compute st_gflops digit", one_digit_changed(compute, "st_gflops"), "token"},
      {"compute mt_gflops digit", one_digit_changed(compute, "mt_gflops"), "token"},
      {"compute st_score", one_digit_changed(compute, "st_score"), "token"},
      {"compute overall_score", one_digit_changed(compute, "overall_score"), "overall_score"},
      {"compute mt_threads", edited(compute, "\"mt_threads\":16", "\"mt_threads\":32"), "token"},
      {"compute threads", edited(compute, "\"threads\":16", "\"threads\":8"), "benchmark.threads"},
      {"compute gflops_avg", one_digit_changed(compute, "gflops_avg"), "gflops_avg"},
      {"compute grid", edited(compute, "\"Nx\":256", "\"Nx\":512"), "token"},
      {"model", edited(compute, "Fixture CPU", "Fixture CPV"), "fingerprint"},
      {"logical cores", edited(compute, "\"logical_cores\":16", "\"logical_cores\":64"),
       "fingerprint"},
      {"physical cores", edited(single, "\"physical_cores\":8", "\"physical_cores\":9"),
       "fingerprint"},
      {"vendor", edited(precision, "GenuineIntel", "AuthenticAMD"), "fingerprint"},
      {"precision gflops_avg digit", one_digit_changed(precision, "gflops_avg"), "token"},
      {"precision time_min_sec digit", one_digit_changed(precision, "time_min_sec"), "token"},
      {"precision name", edited(precision, "\"precision\":\"fp16\"", "\"precision\":\"fp64\""),
       "token"},
      {"single total_flops", one_digit_changed(single, "total_flops"), "token"},
      {"single gflops_max", one_digit_changed(single, "gflops_max"), "token"},
      {"single repeats", edited(single, "\"repeats\":5", "\"repeats\":6"), "token"},
      {"single mode", edited(single, "\"mode\":\"cache\"", "\"mode\":\"mem\""), "token"},
      {"token digest", digest_digit_changed(single, "token"), "token"},
      {"fingerprint digest", digest_digit_changed(single, "hardware_fingerprint"), "fingerprint"},
      // The same number in another spelling is another text: the token covers the digits.
      {"number respelled", edited(single, "\"gflops_max\":80.500000000", "\"gflops_max\":80.5"),
       "token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Verification outcome = verify_submission(c.document);
    EXPECT_EQ(outcome.status, 422) << outcome.error;
    EXPECT_EQ(outcome.error.rfind("Integrity check failed: ", 0), 0u) << outcome.error;
    EXPECT_NE(outcome.error.find(c.message), std::string::npos) << outcome.error;
  }
}

TEST(VerifySubmission, RefusesMalformedDocumentsNamingTheMember) {
  const std::string single = single_document();
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += '[';
  struct Case {
    std::string name;
    std::string document;
    std::string message;
  };
  const Case cases[] = {
      {"not JSON", "nickname=me", "Malformed JSON"},
      {"empty", "", "Malformed JSON"},
      {"cut short", single.substr(0, single.size() / 2), "Malformed JSON"},
      {"trailing text", single + "x", "Malformed JSON"},
      {"deep nesting", deep, "nesting deeper than"},
      {"array document", "[1,2]", "must be a JSON object"},
      {"duplicate member", edited(single, "{\"nickname\":", "{\"nickname\":\"a\",\"nickname\":"),
       "duplicate member nickname"},
      {"huge number", edited(single, "\"gflops_max\":80.500000000", "\"gflops_max\":1e999"),
       "Malformed JSON: [json.exception.out_of_range.406] number overflow parsing '1e999'"},
      {"huge integer",
       edited(single, "\"total_flops\":", "\"total_flops\":99999999999999999999999"),
       "Member results.total_flops must be an integer"},
      {"negative time", edited(single, "\"time_min_sec\":", "\"time_min_sec\":-"),
       "Member results.time_min_sec must not be negative"},
      {"negative cores", edited(single, "\"logical_cores\":16", "\"logical_cores\":-16"),
       "Member cpu.logical_cores must not be negative"},
      {"core count as text", edited(single, "\"logical_cores\":16", "\"logical_cores\":\"16\""),
       "Member cpu.logical_cores must be an integer"},
      {"model as number", edited(single, "\"model\":\"Fixture CPU @ 3.00GHz\"", "\"model\":7"),
       "Member cpu.model must be a string"},
      {"results as number", edited(single, "\"results\":{", "\"results\":7,\"r\":{"),
       "Member results must be an object"},
      {"missing nickname", edited(single, "\"nickname\":\"fixture\",", ""),
       "Missing member: nickname"},
      {"missing integrity", edited(single, "\"integrity\":", "\"integrity_\":"),
       "Missing member: integrity"},
      {"missing gflops", edited(single, "\"gflops_avg\":", "\"gflops_avg_\":"),
       "Missing member: results.gflops_avg"},
      {"unknown mode", edited(single, "\"mode\":\"cache\"", "\"mode\":\"turbo\""),
       "Member benchmark.mode must be"},
      {"short digest", edited(single, "\"token\":\"sha256:", "\"token\":\"md5:"),
       "Member integrity.token must be"},
      {"empty precision list",
       edited(precision_document(), "\"precision_results\":[", "\"precision_results\":[],\"x\":["),
       "Member results.precision_results must not be empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Verification outcome = verify_submission(c.document);
    EXPECT_EQ(outcome.status, 400) << outcome.error;
    EXPECT_NE(outcome.error.find(c.message), std::string::npos) << outcome.error;
  }
}

TEST(VerifySubmission, ScoreCheckAllowsOnlyTheRoundingOfTheNineDecimalText) {
  // 12.3499999999 GFLOPS is sent as 12.350000000 while the client truncated 1234.99999999 to
  // 1234; 1235 is what the text itself gives. Both agree with the submitted text, 1233 not.
  struct Case {
    std::string st_gflops;
    std::string st_score;
    bool accepted;
  };
  const Case cases[] = {
      {"12.350000000", "1234", true},  {"12.350000000", "1235", true},
      {"12.350000000", "1233", false}, {"12.349000000", "1234", true},
      {"12.349000000", "1235", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.st_gflops + " " + c.st_score);
    EXPECT_EQ(score_follows_from_gflops(std::stoll(c.st_score), std::stod(c.st_gflops)),
              c.accepted);
  }
}

}  // namespace
}  // namespace vantorel
