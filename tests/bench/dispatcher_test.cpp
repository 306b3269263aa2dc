/*
 * Checks RuntimeDispatcher's fixed mapping from a SimdLevel number to a kernel variant, and that
 * in a new process it picks the variant for the hardware's best level, ignoring force_scalar, and
 * prints its one initialization line to stderr.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "bench/kernels.hpp"
#include "platform/cpu_features.hpp"

namespace vantorel {
namespace {

TEST(RuntimeDispatcher, VariantTable) {
  struct Case {
    std::uint32_t level;
    ComputeF32Kernel variant;
  };
  // Levels 1 and 2 both map to the SSE variant; the listed levels from 6 up to 0xFFFFFFFF fall
  // back to scalar.
  const Case cases[] = {
      {0, &compute_kernel_f32_scalar}, {1, &compute_kernel_f32_sse},
      {2, &compute_kernel_f32_sse},    {3, &compute_kernel_f32_avx},
      {4, &compute_kernel_f32_avx2},   {5, &compute_kernel_f32_avx512},
      {6, &compute_kernel_f32_scalar}, {9, &compute_kernel_f32_scalar},
      {10, &compute_kernel_f32_scalar}, {11, &compute_kernel_f32_scalar},
      {12, &compute_kernel_f32_scalar}, {0xFFFFFFFF, &compute_kernel_f32_scalar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(RuntimeDispatcher::variant_for_level(static_cast<SimdLevel>(c.level)), c.variant);
  }
}

TEST(RuntimeDispatcher, FollowsTheHardwareAndLogsOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a fresh process, so that this call is the first one.
  const SimdLevel hardware = best_simd_level(simd_capabilities());
  const std::string line = "[RuntimeDispatcher] Initialized with SIMD level: " +
                           simd_level_name(static_cast<std::uint32_t>(hardware)) + "\n";
  // The matcher requires exactly one log line, so the explicit initialize() after the first kernel
  // lookup must neither log again nor change the choice.
  EXPECT_EXIT(
      {
        kernel_selection().force_scalar = true;
        kernel_selection().refresh();
        const ComputeF32Kernel first = RuntimeDispatcher::compute_f32_kernel();
        RuntimeDispatcher::initialize();
        const ComputeF32Kernel second = RuntimeDispatcher::compute_f32_kernel();
        const bool ok = first == second && first == RuntimeDispatcher::variant_for_level(hardware);
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), testing::Eq(line));
}

}  // namespace
}  // namespace vantorel
