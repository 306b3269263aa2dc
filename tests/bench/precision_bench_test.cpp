/*
 * Tests the precision benchmark. Its pieces are the 15-bit generator whose process-wide state
 * fills the arrays, the repeat time measured from the earliest start to the latest end across
 * threads, the comparison that runs FP64, FP32, FP16, INT8 and FP4 in that order, and single runs
 * of one type. Results are checked through derived figures: total operations equal workers times
 * elements times passes times two, and bandwidth divided by updates gives the bytes of both
 * arrays. The shared generator must advance by one pair of draws per element, and not at all for
 * an unknown type.
 */
#include "bench/precision_bench.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantorel {
namespace {

// Only threads and repeats are set; every other field keeps its BenchConfig default.
BenchConfig small_config(std::uint32_t threads, std::uint32_t repeats) {
  BenchConfig config;
  config.threads = threads;
  config.repeats = repeats;
  return config;
}

// Draws the fill of one type takes from the shared generator: one pair per element.
std::uint32_t state_after_draws(std::uint32_t state, std::uint64_t draws) {
  // Advancing a copy leaves the process generator untouched, so the expected state can be worked
  // out before comparing.
  Random15 copy{state};
  for (std::uint64_t i = 0; i < draws; ++i) copy.next();
  return copy.state;
}

TEST(Random15, MatchesTheFifteenBitSequenceFromStateOne) {
  const std::uint32_t expected[] = {41,    18467, 6334,  26500, 19169,
                                    15724, 11478, 29358, 26962, 24464};
  Random15 random;
  for (std::uint32_t value : expected) EXPECT_EQ(random.next(), value);
  // A further 100,000 draws must each fit in 15 bits, at most 0x7FFF.
  for (int i = 0; i < 100000; ++i) ASSERT_LE(random.next(), 0x7FFFu);
}

TEST(RepeatSeconds, FromTheFirstStartToTheLastEnd) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> starts;
    std::vector<std::int64_t> ends;
    double seconds;
  };
  // Times are in nanoseconds, and the result is the latest end minus the earliest start. For the
  // late first thread that is 30,000,000 - 1,000,000 ns = 0.029 s; with no threads it is 0.
  const Case cases[] = {
      {"side by side", {0, 0}, {10'000'000, 12'000'000}, 0.012},
      // Two threads on one processor: the second starts when the first is done. Each call
      // took 10 ms of its own, the repeat 20 ms.
      {"one after the other", {0, 10'000'000}, {10'000'000, 20'000'000}, 0.020},
      {"late first thread", {5'000'000, 1'000'000}, {9'000'000, 30'000'000}, 0.029},
      {"one thread", {100}, {1'000'100}, 0.001},
      {"none", {}, {}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(repeat_seconds(c.starts, c.ends), c.seconds);
  }
}

// bytes_per_update is twice the element size, one element read from each array.
struct TypeCase {
  PrecisionType type;
  std::string name;
  std::uint64_t count;
  double bytes_per_update;  // both arrays
};

// The comparison's order, with the element counts of 128 KiB arrays.
const TypeCase kComparisonOrder[] = {
    {PrecisionType::FP64, "FP64", 16384, 16.0}, {PrecisionType::Float, "FP32", 32768, 8.0},
    {PrecisionType::FP16, "FP16", 65536, 4.0},  {PrecisionType::INT8, "INT8", 131072, 2.0},
    {PrecisionType::FP4, "FP4", 262144, 1.0},
};

// The progress text calls FP32 "float" and marks FP16 and FP4 as emulated, unlike the result names
// checked in kComparisonOrder.
const char* const kProgressLines =
    "Running benchmark for FP64...\n"
    "Running benchmark for float...\n"
    "Running benchmark for FP16 (emulated)...\n"
    "Running benchmark for INT8...\n"
    "Running benchmark for FP4 (emulated)...\n";

// With one repeat there is a single time, so minimum and average agree, the spread is zero and the
// best rate equals the average rate.
void expect_comparison(const PrecisionComparison& comparison, std::uint64_t workers,
                       std::uint64_t passes) {
  EXPECT_TRUE(comparison.use_color);
  ASSERT_EQ(comparison.results.size(), std::size(kComparisonOrder));
  for (std::size_t i = 0; i < std::size(kComparisonOrder); ++i) {
    const TypeCase& c = kComparisonOrder[i];
    const PrecisionResult& r = comparison.results[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(std::string(r.info.name), c.name);
    EXPECT_TRUE(r.fp16_emulated);
    EXPECT_EQ(r.mode, BenchMode::Compute);
    EXPECT_EQ(r.result.iterations, passes);
    // For example, FP64 with two workers and two passes gives 2 * 16384 * 2 * 2 = 131072
    // operations.
    EXPECT_EQ(r.result.total_flops, workers * c.count * passes * 2);
    ASSERT_EQ(r.result.times.size(), 1u);
    EXPECT_GT(r.result.time_avg, 0.0);
    EXPECT_EQ(r.result.time_min, r.result.time_avg);
    EXPECT_EQ(r.result.time_stddev, 0.0);
    EXPECT_GT(r.result.gflops_avg, 0.0);
    EXPECT_DOUBLE_EQ(r.result.gflops_max, r.result.gflops_avg);
    ASSERT_GT(r.result.mlups_avg, 0.0);
    // Bytes per second divided by updates per second gives bytes per update, from 16 for FP64 down
    // to 1 for FP4.
    EXPECT_NEAR(r.result.bandwidth_gbs * 1e9 / (r.result.mlups_avg * 1e6), c.bytes_per_update,
                1e-9);
  }
}

TEST(PrecisionComparison, RunsEveryTypeInOrderWithItsProgressLine) {
  struct Case {
    bool progress;
    std::string out;
  };
  const Case cases[] = {{true, kProgressLines}, {false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.progress);
    // Capturing standard output checks that the progress lines appear only when asked for and that
    // nothing else is printed in either case.
    testing::internal::CaptureStdout();
    const PrecisionComparison comparison =
        run_precision_comparison(small_config(2, 1), CpuInfo{}, c.progress, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    expect_comparison(comparison, 2, 2);
  }
}

// The fixed work: 5,000 passes over every type.
TEST(PrecisionComparisonSlow, FullRunMeasuresTheFixedWork) {
  testing::internal::CaptureStdout();
  const PrecisionComparison comparison =
      run_precision_comparison(small_config(1, 1), CpuInfo{}, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kProgressLines);
  // Without the last argument the run uses the 5000 passes of the fixed work, here with one
  // thread.
  expect_comparison(comparison, 1, 5000);
}

TEST(RunSinglePrecision, DoubleAndFp64MeasureTheSameSetUp) {
  struct Case {
    PrecisionType type;
    std::string name;
  };
  const Case cases[] = {{PrecisionType::Double, "double"}, {PrecisionType::FP64, "FP64"}};
  BenchConfig config = small_config(1, 3);
  // Neither the grid nor the minimum time changes what is measured.
  config.size = GridSize{64, 32, 16};
  config.min_time = 0.25;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fill of 16384 elements must take one pair of draws per element from the process
    // generator, 2 * 16384 draws in all.
    const std::uint32_t before = process_random15().state;
    const PrecisionResult r = run_single_precision(c.type, config, CpuInfo{});
    EXPECT_EQ(process_random15().state, state_after_draws(before, 2 * 16384));
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(std::string(r.info.name), c.name);
    EXPECT_EQ(r.info.bytes_per_element, 8.0);
    EXPECT_EQ(r.result.times.size(), 3u);
    EXPECT_EQ(r.result.iterations, 5000u);
    // The total counts one run of 5000 passes over 16384 elements at two operations each, not
    // multiplied by the three repeats.
    EXPECT_EQ(r.result.total_flops, 16384u * 5000u * 2u);
    EXPECT_GT(r.result.gflops_avg, 0.0);
    EXPECT_GE(r.result.gflops_max, r.result.gflops_avg);
    EXPECT_LE(r.result.time_min, r.result.time_avg);
  }
}

TEST(RunSinglePrecision, UnknownTypeYieldsTheZeroResult) {
  const std::uint32_t before = process_random15().state;
  // A type value of 7 is treated as unknown: the generator must not move, and every figure of the
  // result stays zero under the name "unknown".
  const PrecisionResult r =
      run_single_precision(static_cast<PrecisionType>(7), small_config(1, 3), CpuInfo{});
  EXPECT_EQ(process_random15().state, before);
  EXPECT_EQ(static_cast<int>(r.type), 7);
  EXPECT_EQ(std::string(r.info.name), "unknown");
  EXPECT_EQ(r.info.bytes_per_element, 0.0);
  EXPECT_TRUE(r.result.times.empty());
  EXPECT_EQ(r.result.total_flops, 0u);
  EXPECT_EQ(r.result.iterations, 0u);
  EXPECT_EQ(r.result.gflops_avg, 0.0);
  EXPECT_EQ(r.result.gflops_max, 0.0);
  EXPECT_EQ(r.result.bandwidth_gbs, 0.0);
  EXPECT_EQ(r.result.mlups_avg, 0.0);
  EXPECT_EQ(r.result.time_avg, 0.0);
}

}  // namespace
}  // namespace vantorel
