/*
 * Checks how a score is set against the built-in reference entry and how that comparison is
 * written out. compare_to_reference produces a ReferenceComparison, which format_reference_json
 * and format_reference_message both turn into text. The cases here therefore fix the status bands,
 * the one-decimal message wording and the JSON member layout together.
 */
#include "report/reference.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace vantorel {
namespace {

TEST(ReferenceComparison, OnePercentEitherSideIsEqual) {
  struct Case {
    std::int32_t user;
    double percent;
    ComparisonStatus status;
    std::string message;
  };
  const std::string name = "AMD Ryzen 5 5600";
  // A difference within one percent either way, bounds included, counts as Equal. For example,
  // 1010 against 1000 is +1.0% and Equal, while 1011 is +1.1% and Above. The message gives the
  // magnitude to one decimal, without its sign.
  const Case cases[] = {
      {1000, 0.0, ComparisonStatus::Equal, "Equal to " + name},
      {1010, 1.0, ComparisonStatus::Equal, "Equal to " + name},
      {990, -1.0, ComparisonStatus::Equal, "Equal to " + name},
      {1011, 1.1, ComparisonStatus::Above, "1.1% faster than " + name},
      {875, -12.5, ComparisonStatus::Below, "12.5% slower than " + name},
      {0, -100.0, ComparisonStatus::Below, "100.0% slower than " + name},
  };
  const ReferenceEntry& baseline = reference_table().baseline;
  ASSERT_EQ(baseline.name, name);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    const ReferenceComparison r = compare_to_reference(c.user, baseline);
    EXPECT_TRUE(r.available);
    EXPECT_EQ(r.reference_score, 1000);
    EXPECT_EQ(r.user_score, c.user);
    EXPECT_NEAR(r.percentage_difference, c.percent, 1e-9);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.message, c.message);
  }
}

TEST(ReferenceComparison, ZeroReferenceScoreAndExtremeScores) {
  // With a zero reference score, the percentage is pinned to 0 and the status to Equal instead of
  // dividing by zero.
  ReferenceEntry zero;
  zero.name = "Nothing";
  const ReferenceComparison r = compare_to_reference(500, zero);
  EXPECT_EQ(r.percentage_difference, 0.0);
  EXPECT_EQ(r.status, ComparisonStatus::Equal);
  EXPECT_EQ(r.message, "Equal to Nothing");

  // The lowest int32 score gives (-2147483648 - 1000) / 1000 × 100, about -2.147e8 percent, so the
  // arithmetic must stay in floating point.
  const ReferenceComparison low = compare_to_reference(-2147483647 - 1, reference_table().baseline);
  EXPECT_EQ(low.status, ComparisonStatus::Below);
  EXPECT_LT(low.percentage_difference, -2e8);
}

TEST(ReferenceJson, MemberTexts) {
  struct Case {
    const char* name;
    ReferenceComparison comparison;
    std::string want;
  };
  const Case cases[] = {
      {"below", compare_to_reference(875, reference_table().baseline),
       "  \"reference_comparison\": {\n"
       "    \"available\": true,\n"
       "    \"reference_name\": \"AMD Ryzen 5 5600\",\n"
       "    \"reference_score\": 1000,\n"
       "    \"user_score\": 875,\n"
       "    \"percentage_difference\": -12.50,\n"
       "    \"status\": \"below\",\n"
       "    \"message\": \"12.5% slower than AMD Ryzen 5 5600\"\n"
       "  }\n"},
      {"unavailable", ReferenceComparison{},
       "  \"reference_comparison\": {\n"
       "    \"available\": false,\n"
       "    \"message\": \"Reference comparison unavailable\"\n"
       "  }\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string member = format_reference_json(c.comparison);
    EXPECT_EQ(member, c.want);
    // Wrapping the member in braces must give a parseable object, so the member text carries its
    // own two-space indent and trailing line break but no comma.
    EXPECT_TRUE(nlohmann::json::accept("{\n" + member + "}"));
  }
  EXPECT_EQ(format_reference_message(ReferenceComparison{}), "Reference comparison unavailable");
}

}  // namespace
}  // namespace vantorel
