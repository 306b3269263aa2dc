/*
 * Checks the measurement-conditions report and repeat_spread, the relative spread of repeated
 * timings. The report has two parts: text lines that flag disturbed phases, and a conditions
 * member added to existing JSON documents. phase() builds one PhaseConditions from shares given as
 * fractions. In it, a negative load share means the load could not be read, and a negative spread
 * means none was measured. The text cases sit just below and exactly at each limit, pinning down
 * where a phase first counts as disturbed.
 */
#include "report/conditions_report.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report/compute_report.hpp"
#include "report/results_json.hpp"

namespace vantorel {
namespace {

PhaseConditions phase(const std::string& name, double others, double steal, double before,
                      double after, double spread) {
  PhaseConditions p;
  p.phase = name;
  // A negative share marks the load unknown; known loads get two processors and unknown ones zero.
  p.load.known = others >= 0.0;
  p.load.processors = p.load.known ? 2 : 0;
  p.load.others_share = others >= 0.0 ? others : 0.0;
  p.load.steal_share = steal;
  p.clock_before_mhz = before;
  p.clock_after_mhz = after;
  p.spread = spread;
  return p;
}

TEST(ConditionsText, OneLinePerDisturbedPhaseAtTheLimits) {
  struct Case {
    PhaseConditions phase;
    std::string line;  // empty: the phase is clean
  };
  // Other work from 10% and steal from 5% flag a phase; 9.9% and 4.9% do not. A clock fall of
  // exactly 10% flags it, but 3300 to 2971 MHz (about 9.97%) does not. A 9.9% spread passes, while
  // 20% and more is flagged. Several causes share one line, ending with the advice for other work.
  const Case cases[] = {
      {phase("Single-Core", 0.099, 0.049, 3300, 2971, 0.099), ""},
      {phase("Single-Core", 0.10, 0.0, 3300, 3300, -1),
       "  Single-Core: other work used 10% of its processors' time; close other programs and run "
       "again"},
      {phase("All-Cores", 0.02, 0.05, 0, 0, -1),
       "  All-Cores: the hypervisor took 5% (steal); run again when the host is less busy, or "
       "on dedicated processors"},
      {phase("SIMD Single", 0.0, 0.0, 3000, 2700, -1),
       "  SIMD Single: the core clock fell 10% (3000 to 2700 MHz); check cooling and power "
       "limits, then run again"},
      {phase("L2", -1, 0.0, 0, 0, 0.40),
       "  L2: the repeats spread 40%; run again, or with more --repeats"},
      {phase("FP64", 0.48, 0.06, 0, 0, 0.25),
       "  FP64: other work used 48% of its processors' time, the hypervisor took 6% (steal), the "
       "repeats spread 25%; close other programs and run again"},
      // A clock that rose and a load that could not be read say nothing.
      {phase("RAM", -1, 0.0, 2000, 3000, -1), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase.phase + " " + c.line);
    const std::string text = format_conditions_text({c.phase});
    // A clean phase yields an empty string, not a bare heading.
    EXPECT_EQ(text, c.line.empty() ? "" : "\nMeasurement conditions:\n" + c.line + "\n");
  }
  // L2's 1% spread is clean and omitted, and the flagged phases keep their input order.
  const std::string both = format_conditions_text(
      {phase("L1", 0.5, 0, 0, 0, -1), phase("L2", 0, 0, 0, 0, 0.01), phase("L3", 0, 0, 0, 0, 0.2)});
  EXPECT_EQ(both.find("L2:"), std::string::npos);
  EXPECT_LT(both.find("  L1: "), both.find("  L3: "));
}

TEST(ConditionsJson, MemberAfterTheLastOneInBothLayouts) {
  // L1 is disturbed by 25% other work and a 50% spread. L2 has an unknown load, no spread, and a
  // clock fall of only about 0.33%.
  const std::vector<PhaseConditions> phases = {phase("L1", 0.25, 0.0, 0, 0, 0.5),
                                               phase("L2", -1, 0.0, 3000, 2990, -1)};
  // One compact and one pretty-printed document; the second ends in an empty object.
  const std::string documents[] = {"{\"a\":1,\"b\":[1,2]}", "{\n  \"a\": 1,\n  \"b\": {\n  }\n}\n"};
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    const std::string with = with_conditions_member(document, phases);
    // The added member follows the document's layout: newlines appear only if the input had them.
    EXPECT_EQ(with.find('\n') == std::string::npos, document.find('\n') == std::string::npos);
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(with);
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed.items().begin().key(), "a");
    const nlohmann::ordered_json& c = parsed["conditions"];
    EXPECT_EQ((--parsed.end()).key(), "conditions");
    EXPECT_TRUE(c["disturbed"].get<bool>());
    ASSERT_EQ(c["phases"].size(), 2u);
    // Shares become percentages, 0.25 as 25. The clock ratio is after over before rounded to three
    // decimals, 2990/3000 to 0.997. Unknown or unmeasured figures are null.
    EXPECT_EQ(c["phases"][0]["others_percent"].get<double>(), 25.0);
    EXPECT_EQ(c["phases"][0]["spread_percent"].get<double>(), 50.0);
    EXPECT_TRUE(c["phases"][0]["clock_ratio"].is_null());
    EXPECT_TRUE(c["phases"][1]["others_percent"].is_null());
    EXPECT_TRUE(c["phases"][1]["spread_percent"].is_null());
    EXPECT_EQ(c["phases"][1]["clock_ratio"].get<double>(), 0.997);
    EXPECT_FALSE(c["phases"][1]["disturbed"].get<bool>());
  }
}

TEST(ConditionsJson, ComputeAndPrecisionDocumentsStayValid) {
  ComputeResult compute;
  compute.single_core.name = "Single-Core";
  compute.all_cores.name = "All-Cores";
  // Known load on one processor with half its time taken by other work. The two phases take their
  // names from the result's two baseline tests.
  compute.single_core.load = {true, 1, 0.5, 0.0};
  const nlohmann::json doc = nlohmann::json::parse(
      with_conditions_member(format_compute_json(compute), compute_conditions(compute)));
  EXPECT_EQ(doc["conditions"]["phases"][0]["phase"], "Single-Core");
  EXPECT_EQ(doc["conditions"]["phases"][0]["others_percent"].get<double>(), 50.0);
  EXPECT_EQ(doc["conditions"]["phases"].size(), 2u);

  PrecisionResult row;
  row.type = PrecisionType::FP64;
  row.info = precision_info(PrecisionType::FP64);
  // The spread is (1.2 - 1.0) over the median 1.1, about 18.18%, reported as 18.2. Each precision
  // row gets its own conditions member.
  row.result.times = {1.0, 1.2, 1.1};
  const nlohmann::json rows =
      nlohmann::json::parse(format_precision_json_with_conditions({row, row}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NEAR(rows[1]["conditions"]["phases"][0]["spread_percent"].get<double>(), 18.2, 1e-9);
  EXPECT_EQ(format_precision_json_with_conditions({}), "[]");
}

TEST(RepeatSpread, SlowestLessFastestOverTheMedian) {
  // Fewer than two timings, or a median of zero, give -1, meaning no spread.
  EXPECT_EQ(repeat_spread({}), -1.0);
  EXPECT_EQ(repeat_spread({2.0}), -1.0);
  // Slowest minus fastest over the median: {2, 1, 4} gives (4 - 1) / 2 = 1.5. {1, 2, 3, 5} has
  // median 2.5, so it gives 4 / 2.5 = 1.6.
  EXPECT_DOUBLE_EQ(repeat_spread({2.0, 1.0, 4.0}), 1.5);
  EXPECT_DOUBLE_EQ(repeat_spread({1.0, 2.0, 3.0, 5.0}), 1.6);
  EXPECT_EQ(repeat_spread({0.0, 0.0}), -1.0);
}

}  // namespace
}  // namespace vantorel
