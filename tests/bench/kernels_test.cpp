/*
 * Checks the benchmark kernels against totals worked out by hand. The madd_pass functions cover
 * only full groups of elements: 8 for f32 and int8, 4 for f64, f16 and fp4. For each covered
 * element they add the product plus 0.5 (plus 1 for int8), and they repeat this once per pass. The
 * compute kernels run fixed multiply-add chains per accumulator, store the summed chains and
 * return an operation count. Inputs are chosen so that exact sums come out the same in any
 * addition order, while the fp32 SIMD variants are compared within a relative tolerance.
 */
#include "bench/kernels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cpu_features.hpp"

namespace vantorel {
namespace {

TEST(MaddPass, SumsOnlyFullGroupsOverAllPasses) {
  struct Case {
    std::uint64_t count;
    std::uint64_t passes;
    double expected;  // every element of both arrays is 1.0
  };
  // With all ones, each covered element adds 1 * 1 + 0.5 = 1.5, so {8, 1} gives 8 * 1.5 = 12 and
  // {16, 3} gives 16 * 1.5 * 3 = 72. A count of 7 holds no full group of 8, and zero passes add
  // nothing.
  const Case f32_cases[] = {{8, 1, 12.0}, {7, 1, 0.0}, {12, 1, 12.0}, {16, 3, 72.0}, {8, 0, 0.0}};
  // f64 groups are 4 wide: {6, 1} covers only the first four elements, 4 * 1.5 = 6, and {8, 2}
  // gives 8 * 1.5 * 2 = 24.
  const Case f64_cases[] = {{4, 1, 6.0}, {3, 1, 0.0}, {6, 1, 6.0}, {8, 2, 24.0}, {4, 0, 0.0}};
  // f16 and fp4 also group by 4, so {7, 2} covers four elements over two passes, 4 * 1.5 * 2 = 12.
  const Case narrow_cases[] = {{4, 1, 6.0}, {3, 1, 0.0}, {7, 2, 12.0}, {8, 1, 12.0}};

  // Elements past the covered groups hold large values, so touching them shows.
  std::vector<float> f32(16, 1.0f);
  for (std::size_t i = 8; i < 16; ++i) f32[i] = 1000.0f;
  std::vector<float> f32_more(16, 1.0f);
  for (const Case& c : f32_cases) {
    SCOPED_TRACE("f32 count " + std::to_string(c.count));
    // Only the count of 12 uses the array holding 1000 from index 8 on, so a result of 12 shows
    // the partial group is never read.
    const float* data = c.count == 12 ? f32.data() : f32_more.data();
    EXPECT_EQ(madd_pass_f32(data, data, c.count, c.passes), c.expected);
  }
  std::vector<double> f64 = {1, 1, 1, 1, 1000, 1000, 1, 1};
  std::vector<double> f64_more(8, 1.0);
  for (const Case& c : f64_cases) {
    SCOPED_TRACE("f64 count " + std::to_string(c.count));
    // Only the count of 6 uses the array whose indices 4 and 5 hold 1000, so a result of 6 shows
    // those two trailing elements are skipped.
    const double* data = c.count == 6 ? f64.data() : f64_more.data();
    EXPECT_EQ(madd_pass_f64(data, data, c.count, c.passes), c.expected);
  }
  std::vector<std::uint16_t> f16(8, 0x3C00);
  Fp4Array fp4(8);
  for (std::uint64_t i = 0; i < 8; ++i) fp4.set(i, 1.0f);
  for (const Case& c : narrow_cases) {
    SCOPED_TRACE("narrow count " + std::to_string(c.count));
    EXPECT_EQ(madd_pass_f16(f16.data(), f16.data(), c.count, c.passes), c.expected);
    EXPECT_EQ(madd_pass_fp4(fp4, fp4, c.count, c.passes), c.expected);
  }
}

TEST(MaddPass, Int8WidensBeforeMultiplying) {
  const std::vector<std::int8_t> a(8, -128);
  const std::vector<std::int8_t> b(8, 127);
  // Each element adds -128 * 127 + 1 = -16255, which gives -130040 per pass and -260080 over two
  // passes; the product -16256 does not fit in int8.
  EXPECT_EQ(madd_pass_i8(a.data(), b.data(), 8, 2), -260080);
  EXPECT_EQ(madd_pass_i8(a.data(), b.data(), 7, 2), 0);
  // -128 * -128 = 16384 cannot be held in int8, so each element adds 16384 + 1 only when the
  // operands are widened first.
  EXPECT_EQ(madd_pass_i8(a.data(), a.data(), 8, 1), 8 * (16384 + 1));
}

TEST(MaddPass, Fp4ReadsZeroPastTheArraysOwnCount) {
  Fp4Array a(4);
  Fp4Array b(4);
  for (std::uint64_t i = 0; i < 4; ++i) {
    a.set(i, 6.0f);
    b.set(i, 6.0f);
  }
  // Positions 0 to 3 give 6 * 6 + 0.5 = 36.5 each, 146 in total. Positions 4 to 7 lie past the
  // four stored elements, read 0 and add 0.5 each, which brings the total to 148.
  EXPECT_EQ(madd_pass_fp4(a, b, 8, 1), 148.0f);
  Fp4Array shorter(2);
  shorter.set(0, 2.0f);
  shorter.set(1, 2.0f);
  // Positions 0 and 1 give 12.5 each, 2 and 3 read 0 from the shorter array.
  EXPECT_EQ(madd_pass_fp4(a, shorter, 4, 2), 2 * (2 * 12.5f + 2 * 0.5f));
}

// Values whose products and sums are exact, so any grouping of the additions gives the
// same total; the reference then only has to know which elements are covered.
TEST(MaddPass, MatchesAReferenceOverMixedData) {
  const std::uint64_t n = 1003;
  const std::uint64_t passes = 3;
  std::vector<float> f32(n), g32(n);
  std::vector<double> f64(n), g64(n);
  std::vector<std::uint16_t> f16(n), g16(n);
  std::vector<std::int8_t> i8(n), j8(n);
  Fp4Array f4(n), g4(n);
  // A fixed-seed linear congruential generator gives the same data on every run. Each call takes
  // bits 16 to 23 of the state and shifts them into -128..127.
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) & 0xFF) - 128;
  };
  for (std::uint64_t i = 0; i < n; ++i) {
    const int x = next();
    const int y = next();
    i8[i] = static_cast<std::int8_t>(x);
    j8[i] = static_cast<std::int8_t>(y);
    const float fx = static_cast<float>(x % 16) / 4.0f;  // multiples of 0.25 in (-4, 4)
    const float fy = static_cast<float>(y % 16) / 4.0f;
    f32[i] = fx;
    g32[i] = fy;
    f64[i] = fx;
    g64[i] = fy;
    // Quarter multiples in (-4, 4) are exact in half precision, so the f16 reference below can
    // reuse the f32 values.
    f16[i] = float_to_half(fx);
    g16[i] = float_to_half(fy);
    // The fp4 array may round what it is given, so its reference reads the values back with get
    // instead of using fx.
    f4.set(i, fx);
    g4.set(i, fy);
  }
  // Covers n / group * group elements, and both 1003 / 8 * 8 and 1003 / 4 * 4 give 1000, leaving
  // three trailing elements out for every type. Each covered element adds its product plus 0.5,
  // and the total is multiplied by the pass count.
  auto reference = [&](std::uint64_t group, auto&& product) {
    double sum = 0.0;
    for (std::uint64_t i = 0; i < n / group * group; ++i) sum += product(i) + 0.5;
    return sum * static_cast<double>(passes);
  };
  EXPECT_EQ(madd_pass_f32(f32.data(), g32.data(), n, passes),
            reference(8, [&](std::uint64_t i) { return double(f32[i]) * g32[i]; }));
  EXPECT_EQ(madd_pass_f64(f64.data(), g64.data(), n, passes),
            reference(4, [&](std::uint64_t i) { return f64[i] * g64[i]; }));
  EXPECT_EQ(madd_pass_f16(f16.data(), g16.data(), n, passes),
            reference(4, [&](std::uint64_t i) { return double(f32[i]) * g32[i]; }));
  EXPECT_EQ(madd_pass_fp4(f4, g4, n, passes),
            reference(4, [&](std::uint64_t i) { return double(f4.get(i)) * g4.get(i); }));
  std::int64_t expected_i8 = 0;
  // The int8 kernel adds 1 per element where the float kernels add 0.5; products here are formed
  // in 64 bits.
  for (std::uint64_t i = 0; i < n / 8 * 8; ++i) expected_i8 += std::int64_t{i8[i]} * j8[i] + 1;
  EXPECT_EQ(madd_pass_i8(i8.data(), j8.data(), n, passes),
            expected_i8 * static_cast<std::int64_t>(passes));
}

TEST(ComputeKernel, ScalarFp64StoresTheStartSumAndCountsSixteenPerIteration) {
  double sum = 0.0;
  // With no iterations the kernel returns 0 and stores the sum of the eight starting values 1.0 to
  // 1.7, which is 10.8 as summed in double.
  EXPECT_EQ(compute_kernel(&sum, 0), 0u);
  EXPECT_EQ(sum, 10.799999999999999);
  // Eight chains with two operations per step make 16 per iteration, so 1,000,000 iterations give
  // 16,000,000.
  EXPECT_EQ(compute_kernel(&sum, 1'000'000), 16'000'000u);
  EXPECT_TRUE(std::isfinite(sum));
}

// Each lane runs its own chain of fused updates; the eight chains are summed in order.
template <typename T>
T scalar_reference(std::uint64_t iterations, T mul, T add) {
  const T start[8] = {T(1.0), T(1.1), T(1.2), T(1.3), T(1.4), T(1.5), T(1.6), T(1.7)};
  T total = 0;
  for (T lane : start) {
    // Each lane finishes all its iterations before the next lane starts, and the lanes are added
    // from 1.0 to 1.7; the exact comparisons below rely on this order.
    for (std::uint64_t i = 0; i < iterations; ++i) lane = std::fma(lane, mul, add);
    total += lane;
  }
  return total;
}

TEST(ComputeKernel, ScalarFormsRunEveryIterationIncludingTheTail) {
  // 7 and 13 are not multiples of 8, so a kernel that skipped the leftover iterations after whole
  // blocks would fail the exact comparison.
  for (std::uint64_t iterations : {0ull, 1ull, 7ull, 8ull, 13ull, 1000ull}) {
    SCOPED_TRACE(iterations);
    double d = 0.0;
    EXPECT_EQ(compute_kernel(&d, iterations), 16 * iterations);
    EXPECT_EQ(d, scalar_reference<double>(iterations, 1.0000001, 1e-7));
    float f = 0.0f;
    EXPECT_EQ(compute_kernel_f32_scalar(&f, iterations), 16 * iterations);
    EXPECT_EQ(f, scalar_reference<float>(iterations, 1.0000001f, 1e-7f));
  }
}

TEST(ComputeKernel, Fp32VariantsCountTheirLanesAndSumTheirChains) {
  struct Case {
    const char* name;
    ComputeF32Kernel kernel;
    int accumulators;
    int lanes;
    bool fused;
    bool available;
  };
  // Variants whose instructions this processor lacks are skipped; scalar and SSE are marked
  // available and always run.
  const SimdCapabilities& caps = simd_capabilities();
  // The count per iteration is accumulators * lanes * 2: 16 for scalar, 32 for SSE, 64 for AVX,
  // 128 for AVX2 and 512 for AVX-512. The fused flag selects std::fma for the expected chains.
  const Case cases[] = {
      {"scalar", &compute_kernel_f32_scalar, 8, 1, true, true},
      {"SSE", &compute_kernel_f32_sse, 4, 4, false, true},
      {"AVX", &compute_kernel_f32_avx, 4, 8, false, caps.avx},
      {"AVX2", &compute_kernel_f32_avx2, 8, 8, true, caps.avx2},
      {"AVX-512", &compute_kernel_f32_avx512, 16, 16, true, caps.avx512f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.available) continue;
    for (std::uint64_t iterations : {0ull, 3ull, 1000ull}) {
      SCOPED_TRACE(iterations);
      double expected = 0.0;
      for (int j = 0; j < c.accumulators; ++j) {
        // Accumulator j starts at 1 + 0.1 j, and every lane of a vector accumulator follows the
        // same chain, hence the weight by lanes below.
        float lane = 1.0f + 0.1f * static_cast<float>(j);
        for (std::uint64_t i = 0; i < iterations; ++i) {
          lane = c.fused ? std::fma(lane, 1.0000001f, 1e-7f) : lane * 1.0000001f + 1e-7f;
        }
        expected += double(lane) * c.lanes;
      }
      // Starting at -1 means a kernel that never writes the output fails, because every expected
      // value here is positive.
      float sum = -1.0f;
      EXPECT_EQ(c.kernel(&sum, iterations),
                iterations * static_cast<std::uint64_t>(c.accumulators * c.lanes * 2));
      // The relative tolerance of 1e-6 lets a kernel add its lanes and accumulators in a different
      // order from this double sum.
      EXPECT_NEAR(sum, expected, expected * 1e-6);
    }
  }
}

}  // namespace
}  // namespace vantorel
