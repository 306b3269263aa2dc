/*
 * Tests the timing helpers: population summary statistics, conversion of a tick difference,
 * millisecond sleep chunking, and the deadline loop run through injected clock and sleep callbacks
 * on simulated time. Two live checks confirm that readings never decrease and that a real sleep
 * reaches its deadline.
 */
#include "exec/clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace vantorel {
namespace {

TEST(Statistics, SummariesOfRepeatTimes) {
  struct Case {
    std::vector<double> values;
    double mean, min, max, stddev;
  };
  // For {2,4,4,4,5,5,7,9} the mean is 5 and the squared deviations sum to 32, so 32/8 = 4 and the
  // stddev is 2. An empty list gives zero for every summary.
  const Case cases[] = {
      {{}, 0, 0, 0, 0},
      {{2.5}, 2.5, 2.5, 2.5, 0},
      // Population form: sqrt(2 / 2) = 1, not the sample form's 1.414.
      {{1, 3}, 2, 1, 3, 1},
      {{2, 4, 4, 4, 5, 5, 7, 9}, 5, 2, 9, 2},
      {{0.5, -1.5, 0.25}, -0.25, -1.5, 0.5, std::sqrt(2.375 / 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values.size());
    EXPECT_DOUBLE_EQ(mean_of(c.values), c.mean);
    EXPECT_DOUBLE_EQ(min_of(c.values), c.min);
    EXPECT_DOUBLE_EQ(max_of(c.values), c.max);
    EXPECT_DOUBLE_EQ(stddev_of(c.values), c.stddev);
  }
}

TEST(Clock, ElapsedSubtractsReadingsBeforeConverting) {
  struct Case {
    std::int64_t start, end;
    double seconds;
  };
  // An end before the start gives a negative time rather than being clamped.
  const Case cases[] = {
      {0, 1'500'000'000, 1.5},
      {2'000'000'000, 1'000'000'000, -1.0},
      // Readings this large lose their last digits as doubles; their difference must not.
      {std::int64_t{1} << 62, (std::int64_t{1} << 62) + 1, 1e-9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    EXPECT_DOUBLE_EQ(elapsed_seconds(c.start, c.end), c.seconds);
  }
}

TEST(Clock, ReadingsNeverGoBackwards) {
  std::int64_t previous = clock_now_ns();
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t now = clock_now_ns();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

TEST(Sleep, RemainderIsRoundedUpToWholeMillisecondsCappedAtOneDay) {
  struct Case {
    double remaining_ns;
    std::int64_t ms;
  };
  // Nanoseconds round up, so 1,000,001 ns needs 2 ms, and anything from 8.64e13 ns, one day, up to
  // the largest double is capped at 86,400,000 ms.
  const Case cases[] = {
      {1, 1},
      {500'000, 1},  // half a millisecond
      {1'000'000, 1},
      {1'000'001, 2},
      {8.64e13, 86'400'000},
      {8.64e13 + 1e6, 86'400'000},
      {std::numeric_limits<double>::max(), 86'400'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remaining_ns);
    EXPECT_EQ(sleep_chunk_ms(c.remaining_ns), c.ms);
  }
}

// A simulated clock that advances only when slept on, recording each sleep.
struct SimulatedClock {
  // Each sleep of ms milliseconds advances now by exactly ms × 1,000,000 ns, so the loop sees
  // precisely the time it asked for.
  std::int64_t now = 1'000'000'000;
  int readings = 0;
  std::vector<std::int64_t> sleeps;

  std::vector<std::int64_t> run(double seconds) {
    sleep_seconds_on(
        seconds,
        [this] {
          ++readings;
          return now;
        },
        [this](std::int64_t ms) {
          sleeps.push_back(ms);
          now += ms * 1'000'000;
        });
    return sleeps;
  }
};

TEST(Sleep, WaitsUntilTheDeadlineInBoundedSleeps) {
  constexpr std::int64_t kDay = 86'400'000;
  struct Case {
    double seconds;
    std::vector<std::int64_t> sleeps;
  };
  // Two days plus 1.5 ms becomes two day-long chunks and a final 2 ms. Zero, negative and NaN
  // durations never sleep and read the clock at most once.
  const Case cases[] = {
      {0, {}},       {-1, {}},      {std::nan(""), {}},
      {0.0005, {1}}, {0.25, {250}}, {86'400.0 * 2 + 0.0015, {kDay, kDay, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    SimulatedClock clock;
    EXPECT_EQ(clock.run(c.seconds), c.sleeps);
    if (c.sleeps.empty()) {
      EXPECT_LE(clock.readings, 1);
    }
  }
}

TEST(Sleep, EndsAtOrAfterTheDeadline) {
  const std::int64_t start = clock_now_ns();
  sleep_seconds(0.002);
  EXPECT_GE(clock_now_ns() - start, 2'000'000);
}

TEST(ProbeFpRate, NeverDividesByZero) {
  // Zero or negative elapsed time gives a zero rate; 2e6 operations in 0.5 s give 4e6 per second.
  EXPECT_EQ(rate_per_second(2e6, 0.0), 0.0);
  EXPECT_EQ(rate_per_second(2e6, -1e-9), 0.0);
  EXPECT_DOUBLE_EQ(rate_per_second(2e6, 0.5), 4e6);
}

TEST(ProbeFpRate, GivesAFiniteRate) {
  const double rate = probe_fp_rate();
  EXPECT_GE(rate, 0.0);
  EXPECT_TRUE(std::isfinite(rate));
}

}  // namespace
}  // namespace vantorel
