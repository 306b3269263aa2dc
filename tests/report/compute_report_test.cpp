/*
 * Checks the compute benchmark report in text, JSON and CSV, plus the separate measured-clock
 * lines. Two fixtures share all baseline figures. with_simd_and_frequency() has SIMD rows,
 * frequency samples and measured work per cycle; without_simd_or_frequency() clears the SIMD rows,
 * speedup, warm-up, frequency stats and SIMD flops per cycle from that same result. Expected
 * outputs are assembled from shared string pieces, so each test spells out only the sections that
 * differ. The JSON outputs are also parsed to prove the hand-built layout stays valid.
 */
#include "report/compute_report.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace vantorel {
namespace {

// Sets only threads, time and rate. The Score column of the baseline rows shows 500 and 4000, the
// st_score and mt_score set in the fixture below.
ComputeTestResult test_result(std::uint32_t threads, double time_sec, double gflops) {
  ComputeTestResult test;
  test.threads = threads;
  test.time_sec = time_sec;
  test.gflops = gflops;
  return test;
}

ComputeResult with_simd_and_frequency() {
  ComputeResult r;
  r.single_core = test_result(1, 10.0004, 5.0);
  r.all_cores = test_result(8, 10.0021, 40.0);
  r.simd_single = test_result(1, 10.0, 50.126);
  r.simd_multi = test_result(8, 10.5, 380.5);
  r.simd_available = true;
  r.mt_speedup = 8.0;
  r.st_score = 500;
  r.mt_score = 4000;
  r.overall_score = 2950;
  r.architecture = "x86_64";
  r.simd_level = "AVX2";
  r.physical_cores = 4;
  r.logical_cores = 8;
  r.warmup_seconds = 2.5;
  r.test_duration_sec = 10.0;
  // Minimum, maximum and average MHz and a count of 200 samples. The summary rounds them to whole
  // MHz: 3200 - 3351 MHz (avg: 3300, 200 samples).
  r.frequency = FrequencyStats{3200.4, 3350.6, 3300.2, 200, true};
  // Measured single-core and all-core clocks in MHz, then flops per cycle for scalar FP64 and SIMD
  // FP32. Text shows the clocks as 3.31 and 3.29 GHz; JSON shows whole MHz, 3312 and 3288.
  r.measured = MeasuredWork{3312.4, 3287.6, 3.9521, 63.2149};
  return r;
}

ComputeResult without_simd_or_frequency() {
  ComputeResult r = with_simd_and_frequency();
  r.simd_available = false;
  r.simd_single = ComputeTestResult{};
  r.simd_multi = ComputeTestResult{};
  // The level name is kept, so the JSON still names it even though the SIMD figures are gone.
  r.simd_level = "AVX2";
  r.mt_speedup = 0.0;
  r.warmup_seconds = 0.0;
  r.frequency = FrequencyStats{};
  r.measured.simd_fp32_flops_per_cycle = 0.0;
  return r;
}

const std::string kHeavy =
    "+============================================================================+\n";
// Shared top of every text report. Times print with three decimals (10.0004 s as 10.000), GFLOPS
// with two, and the cores cell reads physical P and logical L.
const std::string kTop =
    "\n" + kHeavy +
    "|                      COMPUTE BENCHMARK RESULTS                             |\n"
    "|                    (Cross-Architecture Comparable)                         |\n" +
    kHeavy +
    "| Architecture: x86_64       | Cores: 4P/8L | Test time: 10s          |\n"
    "+----------------------------------------------------------------------------+\n"
    "| BASELINE (Scalar FP64) - Used for scoring and cross-arch comparison       |\n"
    "+----------------------------------------------------------------------------+\n"
    "| Test            | Threads |   Time (s) |     GFLOPS |       Score |\n"
    "+-----------------+---------+------------+------------+-------------+\n"
    "| Single-Core     |       1 |     10.000 |       5.00 |         500 |\n"
    "| All-Cores       |       8 |     10.002 |      40.00 |        4000 |\n"
    "+-----------------+---------+------------+------------+-------------+\n";
const std::string kSummaryHead =
    "\n" + kHeavy + "|                               SUMMARY                                      |\n" +
    kHeavy;

TEST(ComputeReport, TextWithSimdAndFrequency) {
  // The SIMD level is padded to seven characters inside the brackets. SIMD rows print '-' in the
  // last column since they carry no score.
  const std::string want =
      kTop +
      "| SIMD (AVX2    ) - Informational only, NOT for cross-arch comparison   |\n"
      "+----------------------------------------------------------------------------+\n"
      "| Test            | Threads |   Time (s) |     GFLOPS |     (info) |\n"
      "+-----------------+---------+------------+------------+-------------+\n"
      "| SIMD Single     |       1 |     10.000 |      50.13 |           - |\n"
      "| SIMD Multi      |       8 |     10.500 |     380.50 |           - |\n"
      "+-----------------+---------+------------+------------+-------------+\n" +
      kSummaryHead +
      "| Multi-Core Speedup: 8.00x                                                |\n"
      "| Overall Score:      2950                                                 |\n"
      "| Score Basis:        Scalar FP64 (cross-arch)                             |\n"
      "| CPU Frequency:      3200 - 3351 MHz (avg: 3300, 200 samples)             |\n" +
      kHeavy +
      "| NOTE: SIMD results vary by architecture and should NOT be compared        |\n"
      "|       between x86 and ARM systems. Use Scalar FP64 scores for comparison. |\n" +
      kHeavy;
  EXPECT_EQ(format_compute_text(with_simd_and_frequency()), want);
}

TEST(ComputeReport, TextWithoutSimdOrFrequency) {
  // With SIMD unavailable the SIMD section is gone entirely, and a zero speedup still prints as
  // 0.00x. With cleared frequency stats, the CPU Frequency line and the closing note both
  // disappear.
  const std::string want =
      kTop + kSummaryHead +
      "| Multi-Core Speedup: 0.00x                                                |\n"
      "| Overall Score:      2950                                                 |\n"
      "| Score Basis:        Scalar FP64 (cross-arch)                             |\n" +
      kHeavy;
  EXPECT_EQ(format_compute_text(without_simd_or_frequency()), want);
}

TEST(ComputeReport, LongSimdLevelWidensItsLine) {
  ComputeResult r = with_simd_and_frequency();
  // Thirteen characters exceed the seven-character pad, so the level is written whole and the line
  // grows instead of being cut.
  r.simd_level = "ARM NEON FP16";
  EXPECT_NE(format_compute_text(r).find(
                "| SIMD (ARM NEON FP16) - Informational only, NOT for cross-arch comparison   |\n"),
            std::string::npos);
}

TEST(ComputeReport, JsonDocuments) {
  struct Case {
    const char* name;
    ComputeResult result;
    std::string want;
  };
  // Pretty-printed with two-space indents. time_sec keeps six decimals (10.0004 as 10.000400) and
  // gflops two.
  const std::string baseline =
      "  \"baseline\": {\n"
      "    \"type\": \"scalar_fp64\",\n"
      "    \"single_core\": {\n"
      "      \"threads\": 1,\n"
      "      \"time_sec\": 10.000400,\n"
      "      \"gflops\": 5.00,\n"
      "      \"score\": 500\n"
      "    },\n"
      "    \"all_cores\": {\n"
      "      \"threads\": 8,\n"
      "      \"time_sec\": 10.002100,\n"
      "      \"gflops\": 40.00,\n"
      "      \"score\": 4000\n"
      "    }\n"
      "  },\n";
  const std::string head =
      "{\n"
      "  \"benchmark_type\": \"compute\",\n"
      "  \"score_basis\": \"scalar_fp64\",\n"
      "  \"architecture\": \"x86_64\",\n"
      "  \"physical_cores\": 4,\n"
      "  \"logical_cores\": 8,\n"
      "  \"test_duration_sec\": 10,\n";
  // Measured clocks round to whole MHz (3287.6 to 3288), and flops per cycle to two decimals
  // (3.9521 to 3.95).
  const std::string scores =
      "  \"overall_score\": 2950,\n"
      "  \"st_score\": 500,\n"
      "  \"mt_score\": 4000,\n"
      "  \"measured\": {\n"
      "    \"clock_mhz_single\": 3312,\n"
      "    \"clock_mhz_all\": 3288,\n"
      "    \"fp64_flops_per_cycle\": 3.95,\n";
  // warmup_seconds prints as 2.5 or 0, without fixed decimals. Without SIMD, simd_info keeps
  // available and level but drops both rates, and a zero SIMD flops-per-cycle becomes null.
  const Case cases[] = {
      {"with SIMD", with_simd_and_frequency(),
       head + "  \"warmup_seconds\": 2.5,\n" + baseline +
           "  \"simd_info\": {\n"
           "    \"available\": true,\n"
           "    \"level\": \"AVX2\",\n"
           "    \"single_thread_gflops\": 50.13,\n"
           "    \"multi_thread_gflops\": 380.50\n"
           "  },\n"
           "  \"mt_speedup\": 8.00,\n" +
           scores +
           "    \"simd_fp32_flops_per_cycle\": 63.21\n"
           "  }\n"
           "}\n"},
      {"without SIMD", without_simd_or_frequency(),
       head + "  \"warmup_seconds\": 0,\n" + baseline +
           "  \"simd_info\": {\n"
           "    \"available\": false,\n"
           "    \"level\": \"AVX2\"\n"
           "  },\n"
           "  \"mt_speedup\": 0.00,\n" +
           scores +
           "    \"simd_fp32_flops_per_cycle\": null\n"
           "  }\n"
           "}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string json = format_compute_json(c.result);
    EXPECT_EQ(json, c.want);
    // Each document is also parsed, so the commas and braces around the optional members must form
    // valid JSON.
    EXPECT_TRUE(nlohmann::json::accept(json));
  }
}

TEST(ComputeReport, MeasuredClockLines) {
  struct Case {
    const char* name;
    ComputeResult result;
    std::string want;
  };
  ComputeResult long_level = with_simd_and_frequency();
  long_level.simd_level = "AVX-512";
  ComputeResult unmeasured = with_simd_and_frequency();
  unmeasured.measured = MeasuredWork{};
  // GHz is the measured MHz over 1000 with two decimals, so 3312.4 gives 3.31.
  const std::string clock =
      "Measured clock: 3.31 GHz single-core, 3.29 GHz all-cores (dependent-add chain, not an OS "
      "reading)\n";
  // The SIMD part uses the detected level's name and one decimal (63.2149 as 63.2). It is left out
  // without SIMD, and an all-zero MeasuredWork gives an empty string.
  const Case cases[] = {
      {"with SIMD", with_simd_and_frequency(),
       clock + "Work per cycle: scalar FP64 3.95 flops/cycle/core, SIMD FP32 (AVX2) 63.2 "
               "flops/cycle/core\n"},
      {"level named as detected", long_level,
       clock + "Work per cycle: scalar FP64 3.95 flops/cycle/core, SIMD FP32 (AVX-512) 63.2 "
               "flops/cycle/core\n"},
      {"without SIMD", without_simd_or_frequency(),
       clock + "Work per cycle: scalar FP64 3.95 flops/cycle/core\n"},
      {"no clock measured", unmeasured, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_compute_measured_text(c.result), c.want);
  }
}

TEST(ComputeReport, JsonStaysValidForOddArchitectureTexts) {
  ComputeResult r = with_simd_and_frequency();
  // The quote and backslash must be escaped for the document to parse back to the same text.
  r.architecture = "x86\"64\\v3";
  const auto doc = nlohmann::json::parse(format_compute_json(r));
  EXPECT_EQ(doc["architecture"], "x86\"64\\v3");
}

TEST(ComputeReport, CsvRows) {
  // Time and rate take six decimals. SIMD rows carry '-' for score and appear only when SIMD
  // results exist.
  const std::string header = "test,type,threads,time_sec,gflops,score\n";
  const std::string baseline =
      "single_core,scalar_fp64,1,10.000400,5.000000,500\n"
      "all_cores,scalar_fp64,8,10.002100,40.000000,4000\n";
  EXPECT_EQ(format_compute_csv(with_simd_and_frequency()),
            header + baseline +
                "simd_single,simd_fp32,1,10.000000,50.126000,-\n"
                "simd_multi,simd_fp32,8,10.500000,380.500000,-\n");
  EXPECT_EQ(format_compute_csv(without_simd_or_frequency()), header + baseline);
}

}  // namespace
}  // namespace vantorel
