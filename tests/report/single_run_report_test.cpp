/*
 * Checks format_single_run_report, which renders one benchmark result in the configured output
 * format. Text gives a fixed-width box; JSON and CSV give the same text the results formatters
 * produce. The text tests fix the exact box for one run. They then check, across types and modes,
 * the line width, the right-aligned values, and which rows and notes appear.
 */
#include "report/single_run_report.hpp"

#include <gtest/gtest.h>

#include <string>

#include "report/results_json.hpp"
#include "report_fixtures.hpp"

namespace vantorel {
namespace {

using test::split_lines;

PrecisionResult float_mem_run() {
  // Built in compute mode while the configurations below choose the mode, so the report's Mode row
  // is shown to follow the configuration rather than the row.
  PrecisionResult r = test::make_row(PrecisionType::Float, 0.0120004, 0.0123456, 1234.5,
                                     BenchMode::Compute);
  r.result.time_stddev = 0.0001;
  r.result.gflops_max = 1300.126;
  r.result.bandwidth_gbs = 45.678;
  r.result.mlups_avg = 77.0;
  r.result.iterations = 1000;
  return r;
}

BenchConfig text_config(BenchMode mode) {
  BenchConfig config;
  config.mode = mode;
  config.size = GridSize{128, 128, 128};
  config.repeats = 5;
  config.output = OutputFormat::Text;
  return config;
}

TEST(SingleRunReport, FloatMemRunWithEightThreads) {
  // Seconds become milliseconds with three decimals, so 0.0123456 s gives 12.346 ms. Rates keep
  // two decimals, so 1300.126 GFLOPS prints as 1300.13. Threads comes from the fourth argument,
  // not from the configuration.
  const std::string want =
      "\n"
      "+----------------------------------------------+\n"
      "|            CPU BENCHMARK RESULTS             |\n"
      "+==============================================+\n"
      "|                CONFIGURATION                 |\n"
      "+-----------------------+----------------------+\n"
      "| Mode                  |                  mem |\n"
      "| Size                  |          128x128x128 |\n"
      "| Precision             |                float |\n"
      "| Threads               |                    8 |\n"
      "| OpenMP                |             disabled |\n"
      "| Repeats               |                    5 |\n"
      "| Iterations/repeat     |                 1000 |\n"
      "+==============================================+\n"
      "|                   TIMING                     |\n"
      "+-----------------------+----------------------+\n"
      "| Average               |            12.346 ms |\n"
      "| Minimum               |            12.000 ms |\n"
      "| Std Dev               |             0.100 ms |\n"
      "+==============================================+\n"
      "|                 PERFORMANCE                  |\n"
      "+-----------------------+----------------------+\n"
      "| GFLOPS (avg)          |       1234.50 GFLOPS |\n"
      "| GFLOPS (max)          |       1300.13 GFLOPS |\n"
      "| Bandwidth             |           45.68 GB/s |\n"
      "+----------------------------------------------+\n";
  EXPECT_EQ(format_single_run_report(float_mem_run(), text_config(BenchMode::Mem), CpuInfo{}, 8),
            want);
}

TEST(SingleRunReport, RowsAndNotesFollowTypeAndConfiguredMode) {
  struct Case {
    const char* name;
    PrecisionType type;
    BenchMode mode;
    std::string precision_row;
    std::string first_perf_label;
    bool throughput;
    bool bandwidth;
    std::string tail;  // what follows the closing border
  };
  const std::string fp16_note =
      "\nNote: FP16 running in emulated mode (store as half, compute as float)\n";
  const std::string fp4_note = "\nNote: FP4 is CPU emulation with significant conversion overhead\n";
  // Integer types relabel the rate as GOPS, and emulated types add a suffix to the precision name
  // and a note after the box. Throughput in MLUP/s appears only for stencil, and Bandwidth only
  // for mem.
  const Case cases[] = {
      {"int8 mem", PrecisionType::INT8, BenchMode::Mem, "INT8", "| GOPS (avg) ", false, true, ""},
      {"fp16 stencil", PrecisionType::FP16, BenchMode::Stencil, "FP16 (emulated)",
       "| GFLOPS (avg) ", true, false, fp16_note},
      {"fp4 matmul3d", PrecisionType::FP4, BenchMode::Matmul3D, "FP4 (emulated)",
       "| GFLOPS (avg) ", false, false, fp4_note},
      {"double stencil", PrecisionType::Double, BenchMode::Stencil, "double", "| GFLOPS (avg) ",
       true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrecisionResult r = float_mem_run();
    r.type = c.type;
    r.info = precision_info(c.type);
    const std::string text = format_single_run_report(r, text_config(c.mode), CpuInfo{}, 3);

    // Everything after the last closing border is the note, if any, so it is compared whole.
    const std::string closing = "+" + std::string(46, '-') + "+\n";
    const std::size_t end = text.rfind(closing);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(text.substr(end + closing.size()), c.tail);

    const auto lines = split_lines(text.substr(0, end + closing.size()));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "");
    // After the leading blank line, every line of the box is 48 characters: 46 inside plus the two
    // borders, whatever the values.
    for (std::size_t i = 1; i < lines.size(); ++i) {
      SCOPED_TRACE(lines[i]);
      EXPECT_EQ(lines[i].size(), 48u);
    }
    // Values sit right-aligned in a 20-character field, so the padding is computed from the text's
    // length.
    EXPECT_NE(text.find("| Mode                  | " + std::string(20 - mode_name(c.mode).size(), ' ') +
                        mode_name(c.mode) + " |"),
              std::string::npos);
    EXPECT_NE(text.find(std::string(20 - c.precision_row.size(), ' ') + c.precision_row + " |"),
              std::string::npos);
    EXPECT_NE(text.find(c.first_perf_label), std::string::npos);
    EXPECT_NE(text.find("1234.50 GFLOPS |"), std::string::npos);
    EXPECT_EQ(text.find("| Throughput") != std::string::npos, c.throughput);
    EXPECT_EQ(text.find("77.00 MLUP/s") != std::string::npos, c.throughput);
    EXPECT_EQ(text.find("| Bandwidth") != std::string::npos, c.bandwidth);
  }
}

TEST(SingleRunReport, MachineFormatsAreTheOneRowDocuments) {
  const PrecisionResult r = float_mem_run();
  CpuInfo cpu;
  cpu.vendor = "GenuineIntel";
  cpu.model = "Test CPU";

  BenchConfig config = text_config(BenchMode::Mem);
  config.output = OutputFormat::Json;
  const std::string json = format_single_run_report(r, config, cpu, 8);
  // The JSON form matches the two-argument results document for the one row, so the thread count
  // and configuration do not appear in it.
  EXPECT_EQ(json, format_results_json({r}, cpu));
  EXPECT_EQ(json.find("+---"), std::string::npos);

  config.output = OutputFormat::Csv;
  // CSV is the header plus one row, with the same millisecond conversion as the precision table.
  EXPECT_EQ(format_single_run_report(r, config, cpu, 8),
            "precision,fp16_mode,bytes_per_element,time_min_ms,time_avg_ms,time_stddev_ms,"
            "gflops_avg,gflops_max,mlups_avg\n"
            "float,n/a,4.000000,12.000400,12.345600,0.100000,1234.500000,1300.126000,77.000000\n");
}

}  // namespace
}  // namespace vantorel
