/*
 * Drives verify_submission with fixture documents and with edited copies of them, and checks the
 * status it returns (0 accepted, 400 malformed, 422 failed integrity) and its error text. The text
 * helpers edit a compact document by string search, so each case changes one member while every
 * other byte stays as the client wrote it. The cache-level cases add further rules: each level's
 * rates must follow from its own size and time, the L1 level must match the top-level results, and
 * RAM must exceed L3. score_follows_from_gflops is also checked on its own at the rounding edge of
 * nine-decimal text.
 */
#include "server/verify.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "core/number_text.hpp"
#include "server_fixtures.hpp"
#include "submit/payloads.hpp"

namespace vantorel {
namespace {

using testing::cache_document;
using testing::compute_document;
using testing::mem_document;
using testing::precision_document;
using testing::single_document;

// `text` with the first `from` replaced by `to`; fails the test when `from` is absent.
std::string edited(std::string text, const std::string& from, const std::string& to) {
  // Only the first occurrence is replaced, so callers pass enough context, usually the quoted key
  // and its colon, to hit the intended member.
  const auto at = text.find(from);
  // A missing `from` marks the test failed but still returns the text unchanged.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The number text of `key` in a compact document, e.g. "5.123456789".
std::string value_of(const std::string& document, const std::string& key) {
  const auto at = document.find("\"" + key + "\":");
  EXPECT_NE(at, std::string::npos) << key;
  // Skips the opening quote, the key, the closing quote and the colon, which is key.size() + 3
  // characters. The value runs to the next comma or closing brace, so "\"gflops\":77.5," yields
  // 77.5. This holds only while there is no space after the colon.
  const auto start = at + key.size() + 3;
  return document.substr(start, document.find_first_of(",}", start) - start);
}

// One changed digit: the last digit of the value of `key`, turned into another digit.
std::string one_digit_changed(const std::string& document, const std::string& key) {
  const std::string value = value_of(document, key);
  std::string changed = value;
  char& last = changed.back();
  // Bumping the last character changes exactly one digit and keeps the length: "5.123456789"
  // becomes "5.123456788" because 9 turns into 8, and "16" becomes "17".
  last = last == '9' ? '8' : static_cast<char>(last + 1);
  // Replacing the key together with its old value keeps the edit on this member even when the same
  // number text appears elsewhere in the document.
  return edited(document, "\"" + key + "\":" + value, "\"" + key + "\":" + changed);
}

// The first hexadecimal digit of the digest member `key` changed.
std::string digest_digit_changed(std::string document, const std::string& key) {
  const auto at = document.find("\"" + key + "\":\"sha256:");
  EXPECT_NE(at, std::string::npos) << key;
  // key.size() + 11 covers the quote, the key, the quote, the colon, the opening quote of the
  // string and the seven characters of "sha256:", which lands on the first hex digit.
  char& digit = document[at + key.size() + 11];
  // Mapping 0 to 1 and every other digit to 0 always changes the digit, keeps it hexadecimal and
  // keeps the digest length.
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
  // A score is the GFLOPS times 100 with the fraction dropped: 5.164556789 × 100 = 516.4556789,
  // stored as 516.
  EXPECT_EQ(*compute.result.st_score, 516);  // 5.164556789 GFLOPS
  EXPECT_EQ(*compute.result.mt_score, 3986);
  // The accepted document is kept as text, so the nickname appears in it exactly as sent.
  EXPECT_NE(compute.result.document.find("\"nickname\":\"fixture\""), std::string::npos);

  const Verification precision = verify_submission(precision_document(0, "18c2f-ab12"));
  ASSERT_EQ(precision.status, 0) << precision.error;
  EXPECT_EQ(precision.result.kind, "precision");
  EXPECT_EQ(precision.result.gflops_fp32, 100.0);
  EXPECT_EQ(precision.result.gflops_fp64, 50.0);
  EXPECT_EQ(precision.result.gflops_fp4, 20.0);
  // Precision documents carry no overall score, so that optional column stays empty.
  EXPECT_FALSE(precision.result.overall_score);

  const Verification single = verify_submission(single_document(2));
  ASSERT_EQ(single.status, 0) << single.error;
  EXPECT_EQ(single.result.kind, "single");
  EXPECT_EQ(single.result.mode, "cache");
  EXPECT_EQ(single.result.gflops, 77.5);
  // A single-run document has no session, and that shows as an empty string rather than a refusal.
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
  // Every edit leaves valid JSON of the right shape, so it passes the parser and member checks and
  // must be caught by the integrity stage. The expected message names the check that caught it:
  // the token digest, the hardware fingerprint, or a recomputed member such as overall_score,
  // gflops_avg or benchmark.threads.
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
    // 422 is the status for a document that parses and has every member, but whose values do not
    // hold together.
    EXPECT_EQ(outcome.status, 422) << outcome.error;
    // rfind with start position 0 can only match at the beginning, so this is a starts-with test
    // on the error prefix.
    EXPECT_EQ(outcome.error.rfind("Integrity check failed: ", 0), 0u) << outcome.error;
    EXPECT_NE(outcome.error.find(c.message), std::string::npos) << outcome.error;
  }
}

TEST(VerifySubmission, RefusesMalformedDocumentsNamingTheMember) {
  const std::string single = single_document();
  std::string deep;
  // 100000 open brackets are never closed, so the depth limit must be reported rather than the
  // early end of input.
  for (int i = 0; i < 100000; ++i) deep += '[';
  struct Case {
    std::string name;
    std::string document;
    std::string message;
  };
  // Each case must get 400 rather than the 422 of an integrity failure, and the message names the
  // member by its full path. Renaming edits such as results to r, integrity to integrity_ and the
  // old precision list to x keep the original content present, so only the tested member is wrong.
  // The huge integer is the original value with 23 digits in front, and the negative time is the
  // original value with a minus sign in front.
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

// The document with the value of `key` inside the level object named `level` of
// "cache_levels" replaced by the text `value`.
std::string level_edited(const std::string& document, const std::string& level,
                         const std::string& key, const std::string& value) {
  // The level object is found by its opening text. The key is then searched from there onward, so
  // the first occurrence of the key at or after that level is the one edited.
  const auto start = document.find("{\"level\":\"" + level + "\"");
  EXPECT_NE(start, std::string::npos) << level;
  const auto at = document.find("\"" + key + "\":", start);
  EXPECT_NE(at, std::string::npos) << key;
  // As in value_of, key.size() + 3 skips the quoted key and the colon. The replaced span ends
  // before the next comma or brace, so a string value such as "\"L3\"" must carry its own quotes.
  const auto from = at + key.size() + 3;
  const auto to = document.find_first_of(",}", from);
  std::string text = document;
  text.replace(from, to - from, value);
  return text;
}

// A level's time, bandwidth and GFLOPS texts as the client writes them for `bytes` run in
// `time` seconds.
std::string level_rates_edited(std::string document, const std::string& level, double bytes,
                               double time) {
  // All three members are rewritten for the same run so they agree with each other. Bandwidth is
  // bytes / time / 1e9, and GFLOPS divides the bytes by 4 first.
  document = level_edited(document, level, "time_min_sec", fixed9_text(time));
  document = level_edited(document, level, "bandwidth_gbs", fixed9_text(bytes / time / 1e9));
  return level_edited(document, level, "gflops", fixed9_text(bytes / 4 / time / 1e9));
}

TEST(VerifySubmission, KeepsTheMainMemoryBandwidthOfCacheAndMemResults) {
  const std::string cache = cache_document();
  const Verification whole = verify_submission(cache);
  ASSERT_EQ(whole.status, 0) << whole.error;
  const auto levels = nlohmann::json::parse(cache)["cache_levels"];
  // The four levels are L1, L2, L3 and RAM, so index 3 is RAM.
  ASSERT_EQ(levels.size(), 4u);
  // For a cache result, the bandwidth column is taken from the RAM level exactly as the document
  // writes it.
  EXPECT_EQ(whole.result.bandwidth_gbs, levels[3]["bandwidth_gbs"].get<double>());
  EXPECT_EQ(whole.result.document, cache);

  // 3 grids of 256^3 floats, 10 sweeps in 0.5 s.
  const Verification mem = verify_submission(mem_document());
  ASSERT_EQ(mem.status, 0) << mem.error;
  ASSERT_TRUE(mem.result.bandwidth_gbs);
  // 256^3 = 16777216 floats × 4 bytes × 3 grids × 10 sweeps gives 2013265920 bytes, and over 0.5 s
  // that is 4.02653184 GB/s. A mem document has no cache levels, so this value is derived by the
  // verifier.
  EXPECT_NEAR(*mem.result.bandwidth_gbs, 3.0 * 4 * 256 * 256 * 256 * 10 / 0.5 / 1e9, 1e-9);

  // A cache document of a client that sent only the first level is accepted as before.
  const Verification first_only = verify_submission(single_document());
  ASSERT_EQ(first_only.status, 0) << first_only.error;
  // Without cache_levels there is no RAM level to read, so the column stays empty both for
  // first-level-only cache documents and for compute documents.
  EXPECT_FALSE(first_only.result.bandwidth_gbs);
  EXPECT_FALSE(verify_submission(compute_document()).result.bandwidth_gbs);
}

// Rates that the client computed from unrounded times agree with the rounded texts, down to
// a pass of a nanosecond and a half (on 64 cores, so that the fastest rates stay within what
// such a machine can reach).
TEST(VerifySubmission, AcceptsCacheLevelsAtTheLimitsOfTheirNineDecimals) {
  CpuInfo cpu;
  cpu.arch = "x86_64";
  cpu.model = "Any CPU";
  cpu.logical_cores = cpu.physical_cores = 64;
  BenchConfig config;
  config.mode = BenchMode::Cache;
  config.threads = 4;
  // Each time has digits below the nine-decimal step. For example, 2.4999e-9 is written as
  // 0.000000002, so the L1 bandwidth recomputed from the text is 36864 / 2e-9 / 1e9 = 18432 GB/s,
  // while the client sent 36864 / 2.4999e-9 / 1e9 ≈ 14746 GB/s. The check must therefore allow any
  // time that the written text can stand for.
  for (const double time : {1.5e-9, 2.4999e-9, 1.2345e-6, 7.77e-5}) {
    SCOPED_TRACE(time);
    CacheBenchResult result;
    for (std::int32_t i = 0; i < 4; ++i) {
      // Each level 16 times the working set and time of the one before.
      CacheLevelResult level;
      level.level = i;
      // For i = 0 to 3 the sizes are 36864, 589824, 9437184 and 150994944 bytes.
      level.data_size_bytes = level.cache_size_bytes = 36864ull << (4 * i);
      // 1u << (4 * i) is 16^i, so every level has the same bandwidth and the extreme rate is
      // tested at all four levels at once.
      level.time_avg_sec = level.time_min_sec = time * static_cast<double>(1u << (4 * i));
      level.bandwidth_gbs = static_cast<double>(level.data_size_bytes) / level.time_min_sec / 1e9;
      // The integer division by 4 loses nothing, because each size here is a multiple of 4.
      level.gflops = static_cast<double>(level.data_size_bytes / 4) / level.time_min_sec / 1e9;
      result.levels.push_back(level);
    }
    // The client's own payload builder writes the document, so builder and verifier must agree on
    // the nine-decimal texts.
    const std::string document = build_cache_payload(result, config, cpu, "me", {});
    ASSERT_NE(document.find("\"cache_levels\""), std::string::npos);
    const Verification outcome = verify_submission(document);
    EXPECT_EQ(outcome.status, 0) << outcome.error;
  }
}

TEST(VerifySubmission, RefusesCacheLevelsOfTheWrongShapeOrThatDisagree) {
  const std::string cache = cache_document();
  const std::string mem = mem_document();
  // The RAM offset includes the comma before it, so cutting there drops the RAM level and its
  // separator. The appended "]}" closes the array and the document, which relies on cache_levels
  // being the last member. The L1 case replaces everything from the L1 opening up to its first
  // closing brace with 7.
  const std::size_t l1 = cache.find("{\"level\":\"L1\"");
  const std::size_t ram = cache.find(",{\"level\":\"RAM\"");
  struct Case {
    std::string name;
    std::string document;
    int status;
    std::string message;
  };
  // 400 covers the wrong type, shape, order or range. 422 covers well-formed values that disagree:
  // a rate that does not follow from size and time, a fastest time above the average, an L1 level
  // unlike the top-level results, or RAM not larger than L3. The RAM case shows that a change in
  // the fifth digit is already outside the tolerance.
  const Case cases[] = {
      {"an object", edited(cache, "\"cache_levels\":[", "\"cache_levels\":{},\"x\":["), 400,
       "Member cache_levels must be an array"},
      {"three levels", cache.substr(0, ram) + "]}", 400,
       "Member cache_levels must hold the four levels L1, L2, L3 and RAM"},
      {"a level not an object", cache.substr(0, l1) + "7" + cache.substr(cache.find('}', l1) + 1),
       400, "Member cache_levels[0] must be an object"},
      {"levels out of order", level_edited(cache, "L2", "level", "\"L3\""), 400,
       "Member cache_levels[1].level must be \"L2\""},
      {"missing member", edited(cache, "\"fits_in_cache\":false", "\"fits\":false"), 400,
       "Missing member: cache_levels[3].fits_in_cache"},
      {"size as text", level_edited(cache, "L1", "data_size_bytes", "\"36864\""), 400,
       "Member cache_levels[0].data_size_bytes must be an integer"},
      {"no working set", level_edited(cache, "L2", "data_size_bytes", "0"), 400,
       "Member cache_levels[1].data_size_bytes is out of range"},
      {"a cache of two terabytes", level_edited(cache, "L3", "cache_size_bytes", "2199023255552"),
       400, "Member cache_levels[2].cache_size_bytes is out of range"},
      {"zero time", level_edited(cache, "RAM", "time_avg_sec", "0.000000000"), 400,
       "Member cache_levels[3].time_avg_sec must be positive"},
      {"negative bandwidth", level_edited(cache, "L2", "bandwidth_gbs", "-17.216526668"), 400,
       "Member cache_levels[1].bandwidth_gbs must not be negative"},
      {"on a mem result",
       edited(mem, "\"client_version\":\"1.0.0\"}",
              "\"client_version\":\"1.0.0\",\"cache_levels\":[]}"),
       400, "Member cache_levels belongs to cache results only"},
      {"RAM bandwidth raised in the fifth digit",
       level_edited(cache, "RAM", "bandwidth_gbs", "6.669724950"), 422,
       "cache_levels[3].bandwidth_gbs does not follow"},
      {"L2 bandwidth doubled", level_edited(cache, "L2", "bandwidth_gbs", "34.433053336"), 422,
       "cache_levels[1].bandwidth_gbs does not follow from its data_size_bytes and time_min_sec"},
      {"L3 GFLOPS doubled", level_edited(cache, "L3", "gflops", "4.028521350"), 422,
       "cache_levels[2].gflops does not follow"},
      {"L2 working set doubled", level_edited(cache, "L2", "data_size_bytes", "1572864"), 422,
       "cache_levels[1].bandwidth_gbs does not follow"},
      {"fastest slower than the average", level_edited(cache, "L3", "time_avg_sec", "0.003"), 422,
       "cache_levels[2].time_min_sec exceeds its time_avg_sec"},
      {"L1 of another run", level_rates_edited(cache, "L1", 36864, 0.0000013), 422,
       "cache_levels[0] differs from results.time_min_sec and results.gflops_avg"},
      {"RAM within L3",
       level_rates_edited(level_edited(cache, "RAM", "data_size_bytes", "25165824"), "RAM",
                          25165824, 0.02),
       422, "cache_levels[3].data_size_bytes must exceed the L3 working set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Verification outcome = verify_submission(c.document);
    EXPECT_EQ(outcome.status, c.status) << outcome.error;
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
  // The text 12.350000000 stands for any value from 12.3499999995 up to 12.3500000005. Times 100
  // that is 1234.99999995 to 1235.00000005, so both 1234 and 1235 pass. 12.349000000 spans about
  // 1234.9 after scaling, so only 1234 passes.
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
