/*
 * Tests the warmup helpers: the rate-stability rule, the early answer for too few frequency
 * samples, run_warmup's disabled and zero-length paths together with the process-wide performed
 * flag, and the one-line summary.
 */
#include "exec/warmup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel {
namespace {

TEST(RatesAreStable, EveryRateWithinToleranceOfTheMean) {
  struct Case {
    std::vector<double> rates;
    double tolerance;
    bool stable;
  };
  // Each rate must lie within tolerance × mean of the mean: for {100,100,112} the mean is 104 and
  // 112 is off by about 7.7%, above 5%. No rates, or a mean of zero or less, is never stable.
  const Case cases[] = {
      {{100, 104, 96}, 0.05, true},
      {{100, 110, 90}, 0.05, false},
      {{100, 105, 95}, 0.05, true},  // a deviation equal to the tolerance passes
      {{100, 100, 112}, 0.05, false},
      {{5e9}, 0.0, true},
      {{0, 0, 0}, 0.05, false},
      {{-1, -1}, 0.05, false},
      {{}, 0.05, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.rates));
    EXPECT_EQ(rates_are_stable(c.rates, c.tolerance), c.stable);
  }
}

TEST(FrequencyIsStable, FewerThanTwoSamplesAreStableWithoutMeasuring) {
  EXPECT_TRUE(frequency_is_stable(0, 0.0));
  EXPECT_TRUE(frequency_is_stable(1, 0.0));
}

TEST(RunWarmup, DisabledDoesNothing) {
  // The performed flag outlives each call, so it is read first and compared afterwards rather than
  // expected false.
  const bool before = warmup_was_performed();
  WarmupConfig config;
  config.enabled = false;
  const WarmupResult result = run_warmup(config);
  EXPECT_FALSE(result.performed);
  EXPECT_FALSE(result.stable);
  EXPECT_EQ(result.duration_sec, 0.0);
  EXPECT_EQ(result.probe_rate, 0.0);
  EXPECT_EQ(result.message, "Warmup disabled by configuration");
  EXPECT_EQ(warmup_was_performed(), before);
}

TEST(RunWarmup, ShortRunWithoutStabilityTestReportsStableAndSetsTheFlag) {
  struct Case {
    bool check_stability;
    std::uint32_t samples;
  };
  // Sample counts of 0 and 1 take the fewer-than-two path, and a disabled check skips measuring,
  // so each case reports stable.
  const Case cases[] = {{true, 1}, {true, 0}, {false, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    WarmupConfig config;
    config.duration_sec = 0;
    config.check_stability = c.check_stability;
    config.stability_samples = c.samples;
    const WarmupResult result = run_warmup(config);
    EXPECT_TRUE(result.performed);
    EXPECT_TRUE(result.stable);
    EXPECT_GE(result.duration_sec, 0.0);
    EXPECT_GT(result.probe_rate, 0.0);
    EXPECT_EQ(result.message.rfind("Warmup completed in ", 0), 0u) << result.message;
    EXPECT_TRUE(result.message.ends_with("s (frequency stable)")) << result.message;
    EXPECT_TRUE(warmup_was_performed());
  }
}

TEST(WarmupSummaryText, DescribesTheOutcome) {
  struct Case {
    bool performed;
    double seconds;
    bool stable;
    std::string text;
  };
  // The duration prints with two decimals and [stable] appears only when stable; a warmup not
  // performed ignores the other fields.
  const Case cases[] = {
      {true, 2.3456, true, "Warmup: Yes (2.35s) [stable]"},
      {true, 2.0, false, "Warmup: Yes (2.00s)"},
      {false, 2.0, true, "Warmup: No"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WarmupResult result;
    result.performed = c.performed;
    result.duration_sec = c.seconds;
    result.stable = c.stable;
    EXPECT_EQ(warmup_summary_text(result), c.text);
  }
}

}  // namespace
}  // namespace vantorel
