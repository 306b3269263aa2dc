/*
 * Checks the cache benchmark from plan to measurement: size_cache_levels turns a CacheInfo into
 * four level plans, cache_kernel writes c = 1.5a + 0.5b over an index range,
 * CacheBenchmark::run_kernel applies that kernel to whole arrays, and run_cache_benchmark measures
 * every planned level. The kernel results are compared exactly with expected_c. The last two tests
 * run the real benchmark, so they check the shape and consistency of its rows, not their speed.
 */
#include "bench/cache_bench.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantorel {
namespace {

// Sets only the three sizes the tests vary; every other CacheInfo field keeps its default.
CacheInfo caches(std::uint64_t l1, std::uint64_t l2, std::uint64_t l3) {
  CacheInfo info;
  info.l1_data = l1;
  info.l2 = l2;
  info.l3 = l3;
  return info;
}

// Each product is held in its own float before the sum, so the reference rounds both products
// separately before adding them.
float expected_c(float a, float b) {
  const float x = 1.5f * a;
  const float y = 0.5f * b;
  return x + y;
}

TEST(CacheSizing, SizesTheFourLevelsFromTheDetectedCaches) {
  struct Level {
    std::uint64_t elements;
    std::uint64_t cache_bytes;
    std::uint64_t data_bytes;
    bool fits;
  };
  struct Case {
    std::string name;
    CacheInfo cache;
    Level levels[4];
  };
  // Each element costs 12 bytes, one float each of a, b and c, and a cached level gets three
  // quarters of its cache: 32768 bytes give 2048 elements, or 24576 bytes. With no sizes reported
  // the plan falls back to 32 KiB, 256 KiB and 8 MiB. The RAM row takes four times L3, 33554432
  // bytes, floored to 2796202 whole elements or 33554424 bytes, and is marked as not fitting. A
  // 512-byte L1 still gets 64 elements, whose 768 bytes overflow it.
  const Case cases[] = {
      {"no sizes reported",
       caches(0, 0, 0),
       {{2048, 32768, 24576, true},
        {16384, 262144, 196608, true},
        {524288, 8388608, 6291456, true},
        {2796202, 33554432, 33554424, false}}},
      {"48 KiB / 1.25 MiB / 30 MiB",
       caches(49152, 1310720, 31457280),
       {{3072, 49152, 36864, true},
        {81920, 1310720, 983040, true},
        {1966080, 31457280, 23592960, true},
        {10485760, 125829120, 125829120, false}}},
      {"512-byte L1",
       caches(512, 1310720, 31457280),
       {{64, 512, 768, false},
        {81920, 1310720, 983040, true},
        {1966080, 31457280, 23592960, true},
        {10485760, 125829120, 125829120, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CacheSizing sizing = size_cache_levels(c.cache);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      // Plans are indexed 0 to 3, L1 through the RAM row, and each must carry its own index.
      const CacheLevelPlan& plan = sizing.levels[static_cast<std::size_t>(i)];
      EXPECT_EQ(plan.level, i);
      EXPECT_EQ(plan.elements, c.levels[i].elements);
      EXPECT_EQ(plan.cache_size_bytes, c.levels[i].cache_bytes);
      EXPECT_EQ(plan.data_size_bytes, c.levels[i].data_bytes);
      EXPECT_EQ(plan.fits_in_cache, c.levels[i].fits);
    }
  }
}

TEST(CacheKernel, WritesEveryElementOfTheRange) {
  struct Case {
    std::string name;
    std::uint64_t begin;
    std::uint64_t end;
    std::ptrdiff_t c_offset;  // C placed this many floats after A inside A's buffer; -1: own
  };
  // 37 elements leave a tail after any vector body, start 3 begins mid-array, and the last two
  // cases make C the same memory as A or one element past it.
  const Case cases[] = {
      {"separate arrays, vector body and tail", 0, 37, -1},
      {"unaligned start", 3, 64, -1},
      {"empty range", 5, 5, -1},
      {"C is A", 0, 40, 0},
      {"C overlaps A one element on", 0, 40, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // own_c starts at -7 and both vectors are compared whole, so any write outside [begin, end)
    // shows up as a mismatch.
    std::vector<float> a(80), b(80), own_c(80, -7.0f);
    for (std::size_t i = 0; i < a.size(); ++i) {
      a[i] = 1.0f + 0.25f * static_cast<float>(i);
      b[i] = 3.0f - 0.5f * static_cast<float>(i);
    }
    // In the aliasing cases C points into a's buffer, so the kernel writes memory it also reads as
    // A.
    float* out = c.c_offset < 0 ? own_c.data() : a.data() + c.c_offset;
    // Reference: the element-by-element loop on copies laid out the same way.
    std::vector<float> ref_a = a, ref_c = own_c;
    // With offset 1, step i writes a[i + 1], which step i + 1 then reads; comparing with this
    // forward loop requires the kernel to give the same result under that overlap.
    float* ref_out = c.c_offset < 0 ? ref_c.data() : ref_a.data() + c.c_offset;
    for (std::uint64_t i = c.begin; i < c.end; ++i) ref_out[i] = expected_c(ref_a[i], b[i]);

    cache_kernel(CacheKernelParams{out, 1.5f, a.data(), 0.5f, b.data()}, c.begin, c.end);
    if (c.c_offset < 0) {
      EXPECT_EQ(own_c, ref_c);
    } else {
      EXPECT_EQ(a, ref_a);
    }
  }
}

TEST(CacheBenchmark, RunKernelCoversEveryElement) {
  CacheBenchmark bench(2, 1, caches(4096, 16384, 65536));
  // An odd count, so no power-of-two vector width or two-way split divides it evenly.
  const std::uint64_t n = 1001;
  std::vector<float> a(n), b(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    // With f = (i % 100) / 100, c = 1.5(1 + f) + 0.5(2 - f) = 2.5 + f: c[0] is 2.5 and c[50] is
    // 2.25 + 0.75 = 3.0.
    const double f = static_cast<double>(i % 100) * 0.01;
    a[i] = static_cast<float>(1.0 + f);
    b[i] = static_cast<float>(2.0 - f);
  }
  // Extra passes recompute the same values from a and b, so one and three passes must give
  // identical output.
  for (std::uint64_t passes : {1u, 3u}) {
    SCOPED_TRACE(passes);
    std::vector<float> c(n, 0.0f);
    bench.run_kernel(a.data(), b.data(), c.data(), n, passes);
    EXPECT_EQ(c[0], 2.5f);
    EXPECT_EQ(c[50], 3.0f);
    for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(c[i], expected_c(a[i], b[i])) << i;
  }
}

void expect_measured(const CacheLevelResult& row, const CacheLevelPlan& plan) {
  EXPECT_EQ(row.data_size_bytes, plan.data_size_bytes);
  EXPECT_EQ(row.cache_size_bytes, plan.cache_size_bytes);
  EXPECT_EQ(row.fits_in_cache, plan.fits_in_cache);
  EXPECT_GT(row.time_min_sec, 0.0);
  EXPECT_LE(row.time_min_sec, row.time_avg_sec);
  EXPECT_GT(row.bandwidth_gbs, 0.0);
  // Twelve bytes are counted for every three operations.
  EXPECT_NEAR(row.bandwidth_gbs / row.gflops, 4.0, 1e-9);
}

TEST(CacheBenchmark, ZeroThreadsUsesEveryProcessorAndMeasuresFourLevels) {
  const CacheInfo cache = caches(4096, 16384, 65536);
  const CacheBenchResult result = run_cache_benchmark(0, 2, cache);
  const CacheSizing sizing = size_cache_levels(cache);
  EXPECT_EQ(result.threads, logical_processor_count());
  EXPECT_EQ(result.cache.l3, 65536u);
  ASSERT_EQ(result.levels.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(result.levels[static_cast<std::size_t>(i)].level, i);
    expect_measured(result.levels[static_cast<std::size_t>(i)],
                    sizing.levels[static_cast<std::size_t>(i)]);
  }
}

TEST(CacheBenchmark, FailedAllocationGivesAZeroRowAndTheOthersStillRun) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers report oversized allocations instead of failing them";
#endif
  // An L3 this large cannot be allocated, for the L3 row nor for the RAM row.
  const CacheInfo cache = caches(4096, 16384, std::uint64_t{1} << 60);
  const CacheBenchResult result = run_cache_benchmark(2, 1, cache);
  const CacheSizing sizing = size_cache_levels(cache);
  EXPECT_EQ(result.threads, 2u);
  ASSERT_EQ(result.levels.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const CacheLevelResult& row = result.levels[static_cast<std::size_t>(i)];
    EXPECT_EQ(row.level, i);
    // The L1 and L2 buffers are small enough to allocate, so those rows are measured as usual.
    if (i < 2) {
      expect_measured(row, sizing.levels[static_cast<std::size_t>(i)]);
      continue;
    }
    // A row whose buffer could not be allocated keeps its planned cache size but reports zero data
    // and zero figures.
    EXPECT_EQ(row.cache_size_bytes, sizing.levels[static_cast<std::size_t>(i)].cache_size_bytes);
    EXPECT_EQ(row.data_size_bytes, 0u);
    EXPECT_EQ(row.time_avg_sec, 0.0);
    EXPECT_EQ(row.time_min_sec, 0.0);
    EXPECT_EQ(row.bandwidth_gbs, 0.0);
    EXPECT_EQ(row.gflops, 0.0);
    EXPECT_FALSE(row.fits_in_cache);
  }
}

}  // namespace
}  // namespace vantorel
