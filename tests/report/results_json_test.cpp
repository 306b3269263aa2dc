/*
 * Pins the machine-readable outputs built from precision results: the whole results document, the
 * row array and single rows, the CSV table, and the scores from compute_scores and weighted_score.
 * The document tests compare exact text, so field order, decimal places and indentation are part
 * of what they hold fixed. Each output is also run through nlohmann::json, so text that stops
 * being valid JSON fails even where the expected string was updated. Fixtures supply a fixed CPU,
 * an AVX2-only capability set and rows shaped like the runner's.
 */
#include "report/results_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report_fixtures.hpp"

namespace vantorel {
namespace {

using test::make_row;

CpuInfo test_cpu() {
  CpuInfo cpu;
  cpu.arch = "x86_64";
  cpu.logical_cores = 8;
  cpu.physical_cores = 4;
  cpu.vendor = "GenuineIntel";
  cpu.model = "Intel(R) Xeon(R) Test";
  // Sizes are in bytes and print in KiB: 49152 becomes l1_data_kb 48 and 31457280 becomes l3_kb
  // 30720. The zero L2 with its false flag prints as null.
  cpu.cache = CacheInfo{49152, 32768, 0, 31457280, 64, true, false, true};
  return cpu;
}

SimdCapabilities avx2_caps() {
  SimdCapabilities caps;
  // Only the SSE and AVX chain up to AVX2 is set, so the document must report simd_level AVX2 and
  // every AVX-512 and NEON flag false.
  caps.sse2 = caps.sse4_2 = caps.avx = caps.avx2 = true;
  return caps;
}

PrecisionResult runner_float_result() {
  PrecisionResult r = make_row(PrecisionType::Float, 0.0011, 0.00115, 166.7);
  // Times, bandwidth and total_flops are all filled in, so the exact-text test shows which of them
  // the results document leaves out: its row has no times array and no bandwidth.
  r.result.times = {0.0012, 0.0011};
  r.result.time_stddev = 0.00005;
  r.result.gflops_max = 174.3;
  r.result.bandwidth_gbs = 12.5;
  r.result.total_flops = 191705000;
  r.result.iterations = 1000;
  return r;
}

// The five types in the runner's order, with made-up but distinct figures.
std::vector<PrecisionResult> five_rows() {
  std::vector<PrecisionResult> rows = {
      make_row(PrecisionType::FP64, 0.002, 0.0021, 50.25),
      make_row(PrecisionType::Float, 0.001, 0.0011, 100.5),
      make_row(PrecisionType::FP16, 0.004, 0.0042, 25.75),
      make_row(PrecisionType::INT8, 0.0008, 0.00081, 123.45),
      make_row(PrecisionType::FP4, 0.01, 0.0125, 5.5),
  };
  // Each row gets distinct derived figures, so a value printed on the wrong row shows up.
  // gflops_max is gflops_avg + 1, and total_flops runs from one to five million in order.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    BenchResult& b = rows[i].result;
    b.times = {b.time_min, b.time_avg};
    b.time_stddev = 0.0001;
    b.gflops_max = b.gflops_avg + 1.0;
    b.total_flops = 1000000 * (i + 1);
    b.iterations = 100;
  }
  return rows;
}

TEST(ResultsJson, SingleRunDocument) {
  const std::string want =
      "{\n"
      "  \"cpu\": {\n"
      "    \"arch\": \"x86_64\",\n"
      "    \"logical_cores\": 8,\n"
      "    \"physical_cores\": 4,\n"
      "    \"vendor\": \"GenuineIntel\",\n"
      "    \"model\": \"Intel(R) Xeon(R) Test\",\n"
      "    \"cache\": {\n"
      "      \"l1_data_kb\": 48,\n"
      "      \"l1_inst_kb\": 32,\n"
      "      \"l2_kb\": null,\n"
      "      \"l3_kb\": 30720,\n"
      "      \"line_size\": 64\n"
      "    },\n"
      "    \"simd_capabilities\": {\n"
      "      \"sse2\": true,\n"
      "      \"sse4_2\": true,\n"
      "      \"avx\": true,\n"
      "      \"avx2\": true,\n"
      "      \"avx512f\": false,\n"
      "      \"avx512_fp16\": false,\n"
      "      \"avx512_vnni\": false,\n"
      "      \"arm_neon\": false,\n"
      "      \"arm_neon_fp16\": false\n"
      "    }\n"
      "  },\n"
      "  \"benchmark\": {\n"
      "    \"simd_level\": \"AVX2\",\n"
      "    \"fp16_mode\": \"emulated\",\n"
      "    \"warmup_performed\": true\n"
      "  },\n"
      "  \"results\": [\n"
      "    {\"precision\":\"float\",\"bytes_per_element\":4.000000000,\"is_integer\":false,"
      "\"is_emulated\":false,\"time_avg\":0.001150000,\"time_min\":0.001100000,"
      "\"time_stddev\":0.000050000,\"gflops_avg\":166.700000000,\"gflops_max\":174.300000000,"
      "\"mlups_avg\":0.000000000,\"total_flops\":191705000,\"iterations\":1000}\n"
      "  ],\n"
      "  \"score\": {\n"
      "    \"overall\": 2000,\n"
      "    \"single_thread\": 2000,\n"
      "    \"multi_thread\": 0,\n"
      "    \"compute\": 2000,\n"
      "    \"memory\": 0,\n"
      "    \"vs_reference_percent\": 100.00,\n"
      "    \"reference_score\": 1000\n"
      "  },\n"
      "  \"reference_comparison\": {\n"
      "    \"available\": true,\n"
      "    \"reference_name\": \"AMD Ryzen 5 5600\",\n"
      "    \"reference_score\": 1000,\n"
      "    \"user_score\": 2000,\n"
      "    \"percentage_difference\": 100.00,\n"
      "    \"status\": \"above\",\n"
      "    \"message\": \"100.0% faster than AMD Ryzen 5 5600\"\n"
      "  }\n"
      "}";
  // At 166.7 GFLOPS against the 83.35 that scores 1000, the score is 2000. That is twice the
  // reference entry's 1000, hence 100.00 percent and status above.
  const std::string json =
      format_results_json({runner_float_result()}, test_cpu(), avx2_caps(), true);
  EXPECT_EQ(json, want);
  EXPECT_TRUE(nlohmann::json::accept(json));
}

TEST(ResultsJson, DocumentsParseWhateverTheMachineTexts) {
  CpuInfo cpu = test_cpu();
  // Quotes, a backslash and a tab in machine-supplied texts must come out escaped; parsing the
  // document and reading the fields back proves the round trip.
  cpu.vendor = "Vendor \"Q\"";
  cpu.model = "Model \"X\" \\ 3.0GHz\t";
  cpu.cache.has_l1 = false;
  SimdCapabilities caps = avx2_caps();
  // With avx512f and avx512_fp16 set, simd_level becomes AVX-512 and fp16_mode reports native
  // AVX-512 FP16, even though make_row marks every row emulated.
  caps.avx512f = caps.avx512_fp16 = true;

  struct Case {
    const char* name;
    std::vector<PrecisionResult> rows;
  };
  const Case cases[] = {{"no rows", {}}, {"one row", {runner_float_result()}}, {"five rows", five_rows()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto doc = nlohmann::json::parse(format_results_json(c.rows, cpu, caps, false));
    EXPECT_EQ(doc["cpu"]["vendor"], cpu.vendor);
    EXPECT_EQ(doc["cpu"]["model"], cpu.model);
    EXPECT_TRUE(doc["cpu"]["cache"]["l1_data_kb"].is_null());
    EXPECT_EQ(doc["benchmark"]["simd_level"], "AVX-512");
    EXPECT_EQ(doc["benchmark"]["fp16_mode"], "native (AVX-512 FP16)");
    EXPECT_EQ(doc["benchmark"]["warmup_performed"], false);
    EXPECT_EQ(doc["results"].size(), c.rows.size());
    // For zero, one and five rows alike, the overall score must equal the single-thread one. The
    // comparison member must reuse that overall score as user_score.
    EXPECT_EQ(doc["score"]["overall"], doc["score"]["single_thread"]);
    EXPECT_EQ(doc["reference_comparison"]["user_score"], doc["score"]["overall"]);
  }
  // The process-wide form is a valid document too.
  EXPECT_TRUE(nlohmann::json::accept(format_results_json(five_rows(), cpu)));
}

TEST(PrecisionJson, FiveRowArray) {
  // Every row shares time_stddev 0.0001, so the expected text splices in one shared fragment.
  const std::string tail =
      "\"time_stddev\":0.000100000,";
  // Rows are written one per line, compact inside, with nine decimals on every real field. The
  // fp16_mode member appears only on the FP16 row, and times holds the raw samples.
  const std::string want =
      "[\n"
      "  {\"precision\":\"fp64\",\"bytes_per_element\":8.000000000,\"is_integer\":false,"
      "\"is_emulated\":false,\"times\":[0.002000000,0.002100000],\"time_avg\":0.002100000,"
      "\"time_min\":0.002000000," + tail + "\"gflops_avg\":50.250000000,"
      "\"gflops_max\":51.250000000,\"mlups_avg\":0.000000000,\"total_flops\":1000000,"
      "\"iterations\":100},\n"
      "  {\"precision\":\"float\",\"bytes_per_element\":4.000000000,\"is_integer\":false,"
      "\"is_emulated\":false,\"times\":[0.001000000,0.001100000],\"time_avg\":0.001100000,"
      "\"time_min\":0.001000000," + tail + "\"gflops_avg\":100.500000000,"
      "\"gflops_max\":101.500000000,\"mlups_avg\":0.000000000,\"total_flops\":2000000,"
      "\"iterations\":100},\n"
      "  {\"precision\":\"fp16\",\"fp16_mode\":\"emulated\",\"bytes_per_element\":2.000000000,"
      "\"is_integer\":false,\"is_emulated\":true,\"times\":[0.004000000,0.004200000],"
      "\"time_avg\":0.004200000,\"time_min\":0.004000000," + tail +
      "\"gflops_avg\":25.750000000,\"gflops_max\":26.750000000,\"mlups_avg\":0.000000000,"
      "\"total_flops\":3000000,\"iterations\":100},\n"
      "  {\"precision\":\"int8\",\"bytes_per_element\":1.000000000,\"is_integer\":true,"
      "\"is_emulated\":false,\"times\":[0.000800000,0.000810000],\"time_avg\":0.000810000,"
      "\"time_min\":0.000800000," + tail + "\"gflops_avg\":123.450000000,"
      "\"gflops_max\":124.450000000,\"mlups_avg\":0.000000000,\"total_flops\":4000000,"
      "\"iterations\":100},\n"
      "  {\"precision\":\"fp4\",\"bytes_per_element\":0.500000000,\"is_integer\":false,"
      "\"is_emulated\":true,\"times\":[0.010000000,0.012500000],\"time_avg\":0.012500000,"
      "\"time_min\":0.010000000," + tail + "\"gflops_avg\":5.500000000,"
      "\"gflops_max\":6.500000000,\"mlups_avg\":0.000000000,\"total_flops\":5000000,"
      "\"iterations\":100}\n"
      "]";
  const std::string json = format_precision_json(five_rows());
  EXPECT_EQ(json, want);
  EXPECT_EQ(nlohmann::json::parse(json).size(), 5u);
  // An empty input gives bare brackets with no line breaks.
  EXPECT_EQ(format_precision_json({}), "[]");

  PrecisionResult native = five_rows()[2];
  native.fp16_emulated = false;
  // Clearing fp16_emulated switches the row's mode to native. Clearing times must still leave an
  // empty times array rather than dropping the member.
  native.result.times.clear();
  const auto row = nlohmann::json::parse(format_precision_row_json(native));
  EXPECT_EQ(row["fp16_mode"], "native");
  EXPECT_TRUE(row["times"].empty());
}

TEST(PrecisionCsv, FiveRowTable) {
  const std::string header =
      "precision,fp16_mode,bytes_per_element,time_min_ms,time_avg_ms,time_stddev_ms,"
      "gflops_avg,gflops_max,mlups_avg\n";
  // Times move from seconds to milliseconds with six decimals, so time_min 0.002 s becomes
  // 2.000000. fp16_mode reads emulated on the FP16 row and n/a on all others.
  EXPECT_EQ(format_precision_csv(five_rows()),
            header +
                "fp64,n/a,8.000000,2.000000,2.100000,0.100000,50.250000,51.250000,0.000000\n"
                "float,n/a,4.000000,1.000000,1.100000,0.100000,100.500000,101.500000,0.000000\n"
                "fp16,emulated,2.000000,4.000000,4.200000,0.100000,25.750000,26.750000,0.000000\n"
                "int8,n/a,1.000000,0.800000,0.810000,0.100000,123.450000,124.450000,0.000000\n"
                "fp4,n/a,0.500000,10.000000,12.500000,0.100000,5.500000,6.500000,0.000000\n");
  // With no rows, only the header line remains.
  EXPECT_EQ(format_precision_csv({}), header);
}

TEST(ResultScores, ReferenceRatesScoreOneThousand) {
  using C = ScoreCategory;
  struct Case {
    const char* name;
    std::vector<ScoreInput> inputs;
    std::int32_t single, multi, compute, memory, overall;
    double percent;
  };
  // 83.35 GFLOPS single-thread and 40 GB/s memory each score 1000; a stencil row counts toward
  // single_thread but not compute. Compute is the integer mean of single and multi: (1000 + 1500)
  // / 2 = 1250, and (1000 + 1001) / 2 truncates to 1000. With memory present, the overall is a
  // weighted mean: (0.5 × 1000 + 0.3 × 600) / 0.8 = 850, which is -15 percent against 1000.
  const Case cases[] = {
      {"empty", {}, 0, 0, 0, 0, 0, 0.0},
      {"runner result", {{166.7, 0.0, true, C::CategoryCompute}}, 2000, 0, 2000, 0, 2000, 100.0},
      {"memory", {{0.0, 40.0, true, C::CategoryMemory}}, 1000, 0, 0, 1000, 1000, 0.0},
      {"stencil", {{83.35, 0.0, true, C::CategoryStencil}}, 1000, 0, 0, 0, 1000, 0.0},
      {"single and multi",
       {{83.35, 0.0, true, C::CategoryCompute}, {212.13, 0.0, false, C::CategoryCompute}},
       1000, 1500, 1250, 0, 1250, 25.0},
      {"overall truncates",
       {{83.35, 0.0, true, C::CategoryCompute}, {141.5614, 0.0, false, C::CategoryCompute}},
       1000, 1001, 1000, 0, 1000, 0.0},
      {"weighted compute and memory",
       {{83.35, 0.0, true, C::CategoryCompute}, {0.0, 24.0, true, C::CategoryMemory}},
       850, 0, 1000, 600, 850, -15.0},
      {"nothing measured", {{0.0, 0.0, true, C::CategoryCompute}}, 0, 0, 0, 0, 0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScoreSummary s = compute_scores(c.inputs);
    EXPECT_EQ(s.single_thread, c.single);
    EXPECT_EQ(s.multi_thread, c.multi);
    EXPECT_EQ(s.compute, c.compute);
    EXPECT_EQ(s.memory, c.memory);
    EXPECT_EQ(s.overall, c.overall);
    EXPECT_NEAR(s.vs_reference_percent, c.percent, 1e-9);
  }
}

TEST(ResultScores, RunawayRatesSaturateInsteadOfOverflowing) {
  // Rates of 1e300 would give scores far past int32. They clamp to 2147483647 at every level, the
  // overall included.
  const ScoreSummary s =
      compute_scores({{1e300, 0.0, true, ScoreCategory::CategoryCompute},
                      {1e300, 0.0, false, ScoreCategory::CategoryCompute}});
  EXPECT_EQ(s.single_thread, 2147483647);
  EXPECT_EQ(s.multi_thread, 2147483647);
  EXPECT_EQ(s.overall, 2147483647);
}

TEST(WeightedScore, AveragesOnlyPositiveArguments) {
  // Zero and negative arguments drop out and the remaining weights are renormalised: (0.5 × 1000 +
  // 0.2 × 500) / 0.7 = 857.142857. A single positive argument comes back unchanged.
  EXPECT_NEAR(weighted_score(1000, 0, 500), 857.142857, 1e-6);
  EXPECT_EQ(weighted_score(0, 0, 0), 0.0);
  EXPECT_EQ(weighted_score(0, 0, 700), 700.0);
  EXPECT_EQ(weighted_score(-5, 100, 0), 100.0);
}

}  // namespace
}  // namespace vantorel
