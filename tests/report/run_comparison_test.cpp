/*
 * Tests the baseline comparison path end to end, using documents written by the real report
 * formatters. Each document is read back with parse_json, reduced to headline figures, and
 * compared either with a baseline file's figures or with a model summary. read_baseline_file both
 * parses the file and checks that it holds the same kind of run, raising BaselineError with the
 * path in its message. compare_with_baseline and compare_with_model build a RunComparison, whose
 * rows feed format_comparison_text and format_comparison_json. with_comparison_member then adds
 * that member to the original document.
 */
#include "report/run_comparison.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/run_config.hpp"
#include "report/cache_report.hpp"
#include "report/compute_report.hpp"
#include "report/json_reader.hpp"
#include "report/report_fixtures.hpp"
#include "report/results_json.hpp"
#include "report/single_run_report.hpp"

namespace vantorel {
namespace {

ComputeResult compute_fixture(double st_gflops, double mt_gflops) {
  ComputeResult result;
  result.single_core.threads = 1;
  result.single_core.time_sec = 10.0;
  result.single_core.gflops = st_gflops;
  result.all_cores.threads = 8;
  result.all_cores.time_sec = 10.0;
  result.all_cores.gflops = mt_gflops;
  // Scores are GFLOPS × 100, truncated, and the overall is their integer mean, so 12.5 and 80 give
  // 1250, 8000 and 4625.
  result.st_score = static_cast<std::int32_t>(st_gflops * 100);
  result.mt_score = static_cast<std::int32_t>(mt_gflops * 100);
  result.overall_score = (result.st_score + result.mt_score) / 2;
  result.architecture = "x86_64";
  result.simd_level = "AVX2";
  return result;
}

CacheBenchResult cache_fixture() {
  CacheBenchResult result;
  result.threads = 4;
  for (std::int32_t level = 0; level < 4; ++level) {
    CacheLevelResult row;
    row.level = level;
    // Levels 0 to 3 read back as L1, L2, L3 and RAM. Sizes grow 16-fold from 1 KiB and bandwidth
    // halves from 400 GB/s, so each level's figure is distinct.
    row.data_size_bytes = 1024u << (4 * level);
    row.time_avg_sec = row.time_min_sec = 0.01;
    row.bandwidth_gbs = 400.0 / (1 << level);
    row.gflops = 10.0;
    result.levels.push_back(row);
  }
  return result;
}

std::string mem_document(PrecisionType type, double gflops) {
  PrecisionResult row = test::make_row(type, 0.1, 0.1, gflops, BenchMode::Mem);
  // The derived figures make the mem headline checkable: at 3.0 GFLOPS, mlups is 1500 and
  // bandwidth 18 GB/s.
  row.result.mlups_avg = gflops * 500;
  row.result.bandwidth_gbs = gflops * 6;
  GridRunFacts facts;
  facts.type = type;
  facts.threads = 4;
  BenchConfig config;
  // JSON output makes the report a document that read_baseline_file and headline_figures can
  // parse.
  config.output = OutputFormat::Json;
  config.precision = type;
  CpuInfo cpu;
  cpu.model = "Test CPU";
  return format_single_run_report(row, config, cpu, 4, &facts);
}

std::string precision_document() {
  // A top-level array, unlike the other documents, which are objects. It reads back as the
  // precision_all kind.
  return format_precision_json({test::make_row(PrecisionType::FP64, 0.1, 0.1, 20.0),
                                test::make_row(PrecisionType::INT8, 0.1, 0.1, 90.0)});
}

class TempFiles {
 public:
  TempFiles() {
    char pattern[] = "/tmp/vantorel-baseline-XXXXXX";
    // mkdtemp fills in the Xs in place and creates a fresh directory, so concurrent test runs do
    // not write into each other's files.
    dir_ = ::mkdtemp(pattern);
  }
  // Only files made through write are removed, so rmdir succeeds only if nothing else was left in
  // the directory.
  ~TempFiles() {
    for (const auto& path : files_) std::remove(path.c_str());
    ::rmdir(dir_.c_str());
  }
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    files_.push_back(path);
    return path;
  }
  // Gives a path without creating the file, for the case where the baseline does not exist.
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

// Each baseline file as a user may hand it over, read for a compute run unless the row says
// otherwise: accepted with its figures, or refused with a reason that names the file.
TEST(ReadBaselineFile, AcceptsOwnDocumentsOfTheSameKindAndRefusesTheRest) {
  TempFiles files;
  const std::string compute = format_compute_json(compute_fixture(12.5, 80.0));
  const RunKind compute_kind{"compute", ""};
  struct Case {
    std::string name;
    std::string text;  // the file's content; "<none>" for no file at all
    RunKind expected;
    std::string error;  // empty: accepted
  };
  // Each reason is matched as a substring, and the message must also contain the path. A cache
  // document handed to a compute run, or an fp16 mem run handed to a float one, is refused for its
  // kind. Malformed text is told apart as truncated, not JSON at a byte offset, trailing text,
  // foreign JSON, or empty.
  const std::vector<Case> cases = {
      {"compute.json", compute, compute_kind, ""},
      {"cache.json", format_cache_report_json(cache_fixture()), RunKind{"cache", ""}, ""},
      {"mem.json", mem_document(PrecisionType::Float, 3.0), RunKind{"mem", "float"}, ""},
      {"precision.json", precision_document(), RunKind{"precision_all", ""}, ""},
      {"other-mode.json", format_cache_report_json(cache_fixture()), compute_kind,
       "holds a cache run; this run is compute"},
      {"other-type.json", mem_document(PrecisionType::FP16, 3.0), RunKind{"mem", "float"},
       "holds a mem (fp16) run; this run is mem (float)"},
      {"truncated.json", compute.substr(0, compute.size() / 2), compute_kind,
       "is truncated: the text ends early"},
      {"not-json.txt", "CPU Benchmark v1.0.0\nscore 1000\n", compute_kind,
       "is not JSON: expected a value at byte 0"},
      {"garbage-after.json", compute + "}", compute_kind, "is not JSON: unexpected text"},
      {"other-program.json", R"({"name": "sysbench", "events_per_second": 1234.5})", compute_kind,
       "is not a results document written by vantorel --output=json"},
      {"other-array.json", R"([1, 2, 3])", compute_kind,
       "is not a results document written by vantorel --output=json"},
      {"empty.json", "\n", compute_kind, "is empty"},
      {"missing.json", "<none>", compute_kind, "cannot be read: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The missing case must not create a file, so it takes path() instead of write().
    const std::string path = c.text == "<none>" ? files.path(c.name) : files.write(c.name, c.text);
    try {
      const RunFigures figures = read_baseline_file(path, c.expected);
      EXPECT_TRUE(c.error.empty()) << "accepted";
      EXPECT_EQ(figures.kind, c.expected);
      // Acceptance must also yield at least one figure.
      EXPECT_FALSE(figures.figures.empty());
    } catch (const BaselineError& e) {
      ASSERT_FALSE(c.error.empty()) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

// The figures read back are the ones the report printed, for every kind of document.
TEST(HeadlineFigures, ReadTheNumbersTheReportsWrite) {
  const auto figures_of = [](const std::string& document) {
    std::map<std::string, double> figures;
    // headline_figures works on the parsed tree, so one helper serves every document kind.
    for (const auto& f : headline_figures(parse_json(document)).figures) figures[f.key] = f.value;
    return figures;
  };
  const auto compute = figures_of(format_compute_json(compute_fixture(12.5, 80.0)));
  // overall_score 4625 is the stored (1250 + 8000) / 2 of the fixture.
  EXPECT_EQ(compute, (std::map<std::string, double>{{"st_score", 1250},
                                                    {"mt_score", 8000},
                                                    {"overall_score", 4625},
                                                    {"st_gflops", 12.5},
                                                    {"mt_gflops", 80.0}}));
  const auto cache = figures_of(format_cache_report_json(cache_fixture()));
  EXPECT_EQ(cache, (std::map<std::string, double>{{"bandwidth_L1", 400.0},
                                                  {"bandwidth_L2", 200.0},
                                                  {"bandwidth_L3", 100.0},
                                                  {"bandwidth_RAM", 50.0}}));
  const auto mem = figures_of(mem_document(PrecisionType::Float, 3.0));
  EXPECT_EQ(mem, (std::map<std::string, double>{
                     {"gflops", 3.0}, {"bandwidth_gbs", 18.0}, {"mlups", 1500.0}}));
  const auto precision = figures_of(precision_document());
  EXPECT_EQ(precision,
            (std::map<std::string, double>{{"gflops_fp64", 20.0}, {"gflops_int8", 90.0}}));
  // The document written with a comparison reads back as the one without.
  EXPECT_EQ(figures_of(with_comparison_member(precision_document(), "{}")), precision);
  EXPECT_EQ(figures_of(with_comparison_member(format_cache_report_json(cache_fixture()), "{}")),
            cache);
}

RunFigures one_figure(double value) {
  RunFigures run;
  run.kind = RunKind{"compute", ""};
  // A single mt_gflops figure keeps each comparison to one row, whose ratio is current / baseline
  // × 100.
  run.figures = {{"mt_gflops", "Multi-thread GFLOPS", "GFLOPS", value}};
  return run;
}

// Exactly the threshold passes; the least amount below it fails.
TEST(CompareWithBaseline, ThresholdIsInclusive) {
  struct Case {
    double current, baseline, threshold;
    bool below;
  };
  // A row is below only when the ratio falls under the threshold. 90 of 100 and 45 of 50 are
  // exactly 90 percent and pass; 99 of 110 is 90 percent and passes, while 98.9 of 110 is 89.9 and
  // fails.
  const Case cases[] = {
      {90.0, 100.0, 90.0, false},
      {89.999, 100.0, 90.0, true},
      {45.0, 50.0, 90.0, false},
      {0.9, 1.0, 90.0, false},
      {0.3, 1.0, 30.0, false},
      {99.0, 110.0, 90.0, false},
      {98.9, 110.0, 90.0, true},
      {110.0, 100.0, 110.0, false},
      {109.99, 100.0, 110.0, true},
      {0.0, 100.0, 90.0, true},
      // 0.57 × 100 is 56.99999999999999 in binary: still exactly the threshold.
      {0.57, 1.0, 57.0, false},
      {0.5699, 1.0, 57.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.current) + " of " + std::to_string(c.baseline) + " at " +
                 std::to_string(c.threshold));
    const RunComparison comparison =
        compare_with_baseline(one_figure(c.current), one_figure(c.baseline), c.threshold);
    ASSERT_EQ(comparison.rows.size(), 1u);
    EXPECT_EQ(comparison.rows[0].below, c.below);
    EXPECT_EQ(comparison.any_below(), c.below);
    EXPECT_DOUBLE_EQ(comparison.rows[0].ratio_percent, c.current / c.baseline * 100.0);
  }
}

TEST(CompareWithBaseline, TableAndMemberCarryTheSameFigures) {
  // Both runs share 10 single-thread GFLOPS and differ multi-thread, 70 against 80.
  RunFigures current = headline_figures(parse_json(format_compute_json(compute_fixture(10, 70))));
  RunFigures baseline = headline_figures(parse_json(format_compute_json(compute_fixture(10, 80))));
  RunComparison comparison = compare_with_baseline(current, baseline, 90.0);
  // origin is set after the comparison is built, and both the text heading and the JSON file field
  // read it from there.
  comparison.origin = "base line.json";
  const std::string text = format_comparison_text(comparison);
  EXPECT_NE(text.find("Comparison with baseline base line.json"), std::string::npos) << text;
  // 70 of 80 is 87.5 %: below 90; the single-thread figures are equal.
  EXPECT_NE(text.find("87.5%  < below 90.0%"), std::string::npos) << text;
  EXPECT_NE(text.find("100.0%\n"), std::string::npos) << text;

  const auto member = nlohmann::json::parse(format_comparison_json(comparison));
  EXPECT_EQ(member["source"], "file");
  EXPECT_EQ(member["file"], "base line.json");
  EXPECT_EQ(member["any_below"], true);
  // Five compute figures, of which the three carrying multi-thread work fall below 90 percent: 70
  // of 80 and 7000 of 8000 give 87.5, and 4000 of 4500 gives 88.9. Both single-thread figures stay
  // at 100.
  ASSERT_EQ(member["figures"].size(), 5u);
  for (const auto& row : member["figures"]) {
    SCOPED_TRACE(row.dump());
    EXPECT_EQ(row["below"], row["figure"] == "mt_gflops" || row["figure"] == "mt_score" ||
                                row["figure"] == "overall_score");
  }
}

TEST(WithComparisonMember, KeepsTheDocumentValidWithTheMemberLast) {
  const std::string member = R"({"source":"file","figures":[]})";
  const std::vector<std::string> documents = {
      format_compute_json(compute_fixture(10, 70)),  // pretty, ends with a line break
      format_cache_report_json(cache_fixture()),     // compact
      mem_document(PrecisionType::Float, 1.0),       // pretty, no final line break
      precision_document(),                          // a top-level array
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document.substr(0, 40));
    const auto original = nlohmann::json::parse(document);
    const auto extended = nlohmann::json::parse(with_comparison_member(document, member));
    ASSERT_TRUE(extended.is_object());
    EXPECT_EQ(extended["comparison_with"], nlohmann::json::parse(member));
    // An array cannot take a member, so it is wrapped in an object under precision_results next to
    // comparison_with. Objects keep every original key, with the new member added.
    if (original.is_array()) {
      EXPECT_EQ(extended["precision_results"], original);
    } else {
      for (const auto& [key, value] : original.items()) EXPECT_EQ(extended[key], value) << key;
    }
  }
}

ModelSummary summary_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  ModelSummary summary;
  summary.count = static_cast<std::int64_t>(values.size());
  FigureSummary figure;
  figure.count = summary.count;
  figure.values = values;
  // values[n/2] is the middle for odd counts; the even counts used here hold equal values, so the
  // choice does not change the median.
  figure.median = values.empty() ? 0.0 : values[values.size() / 2];
  summary.figures.emplace_back("mt_gflops", figure);
  return summary;
}

TEST(CompareWithModel, TooFewResultsCompareNothing) {
  // Zero, one and four results are too few: nothing is compared, nothing is below, and the text
  // states how many results there were. Five results are compared in the next test.
  for (std::size_t n : {0u, 1u, 4u}) {
    SCOPED_TRACE(n);
    const RunComparison comparison =
        compare_with_model(one_figure(1.0), summary_of(std::vector<double>(n, 2.0)), 90.0);
    EXPECT_FALSE(comparison.compared);
    EXPECT_TRUE(comparison.rows.empty());
    EXPECT_FALSE(comparison.any_below());
    EXPECT_NE(format_comparison_text(comparison).find("only " + std::to_string(n) + " result"),
              std::string::npos);
  }
}

TEST(CompareWithModel, PlacesTheRunAmongTheModelsResults) {
  // The median, 30, is the baseline in every case, so with threshold 90 a value below 27 counts as
  // below.
  const ModelSummary summary = summary_of({10, 20, 30, 40, 50});
  struct Case {
    double value, percentile;
  };
  // Results below, equal ones counted half, over all five.
  const Case cases[] = {{5, 0}, {10, 10}, {15, 20}, {30, 50}, {45, 80}, {50, 90}, {60, 100}};
  // Percentile is (results below + half the equal ones) / 5 × 100. For example, 10 has none below
  // and one equal, giving 10, and 50 has four below and one equal, giving 90.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const RunComparison comparison = compare_with_model(one_figure(c.value), summary, 90.0);
    ASSERT_TRUE(comparison.compared);
    ASSERT_EQ(comparison.rows.size(), 1u);
    EXPECT_DOUBLE_EQ(comparison.rows[0].percentile, c.percentile);
    EXPECT_EQ(comparison.rows[0].baseline, 30.0);
    EXPECT_EQ(comparison.rows[0].below, c.value < 27.0);
  }
}

TEST(ParseJson, ReadsWhatTheStandardAllowsAndTellsACutFromAFault) {
  // Covers escapes, exponents and a surrogate pair. The pair must decode to one four-byte UTF-8
  // sequence, and the escaped slash must come out as a plain slash.
  const JsonValue value = parse_json(
      R"( {"a": [1, -2.5e3, 0.125, true, false, null], "s": "q\"\\\/\u00e9\ud83d\ude00\n"} )");
  ASSERT_TRUE(value.is_object());
  const JsonValue* a = value.find("a");
  ASSERT_TRUE(a != nullptr && a->is_array());
  ASSERT_EQ(a->items.size(), 6u);
  EXPECT_EQ(a->items[1].number, -2500.0);
  EXPECT_EQ(a->items[2].number, 0.125);
  EXPECT_EQ(value.find("s")->text, "q\"\\/\xC3\xA9\xF0\x9F\x98\x80\n");
  // Below the smallest double: zero, not an error.
  EXPECT_EQ(parse_json("[1e-400]").items.at(0).number, 0.0);

  struct Case {
    std::string text;
    bool at_end;
  };
  // at_end separates text cut short from a fault at a position. An unfinished literal such as nul
  // or 1. is a cut, while a leading zero, a trailing comma, a raw tab or a second value is a
  // fault. A hundred open brackets are refused as a fault, not a cut, so nesting depth is limited
  // below that. 1e400 overflows and is a fault, although 1e-400 underflows to zero.
  const Case faults[] = {
      {"", true},
      {"{\"a\": 1", true},
      {"[1, 2", true},
      {"\"abc", true},
      {"{\"a\" 1}", false},
      {"01", false},
      {"[1,]", false},
      {"{} {}", false},
      {"nul", true},
      {"\"a\tb\"", false},
      {"1.", true},
      {"[1 2]", false},
      {std::string(100, '['), false},
      {R"("\ud800")", false},
      {R"("\ud800\u0041")", false},
      {R"("\udc00")", false},
      {"1e400", false},
  };
  for (const Case& c : faults) {
    SCOPED_TRACE(c.text);
    try {
      parse_json(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const JsonParseError& e) {
      EXPECT_EQ(e.at_end, c.at_end) << e.what();
    }
  }
}

}  // namespace
}  // namespace vantorel
