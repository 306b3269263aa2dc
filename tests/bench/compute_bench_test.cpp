/*
 * Tests the compute benchmark: the arithmetic of compute_scores, compute_core_counts for a thread
 * setup, per-cycle work figures, and the scalar FP64 and SIMD FP32 tests, run both directly and
 * through run_compute_benchmark. two_threads builds the setup most tests use, two threads on cores
 * 0 and 1 with socket -1. KeepAffinity saves the calling thread's CPU mask and puts it back when
 * it goes out of scope, around runs that pin that thread. The forced-scalar test changes the
 * process-wide kernel selection and restores a saved copy before checking.
 */
#include "bench/compute_bench.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/cpu_features.hpp"
#include "platform/placement.hpp"
#include "platform/topology.hpp"

namespace vantorel {
namespace {

ComputeThreadSetup two_threads() {
  ComputeThreadSetup setup;
  setup.thread_count = 2;
  // Socket -1 makes compute_core_counts report the whole machine, as the core-count test checks.
  setup.socket = -1;
  setup.core_ids = {0, 1};
  return setup;
}

// The single-core test leaves the calling thread pinned; later tests in this process
// should not inherit that.
class KeepAffinity {
 public:
  KeepAffinity() { saved_ = sched_getaffinity(0, sizeof(mask_), &mask_) == 0; }
  ~KeepAffinity() {
    // Restores only if the save succeeded, so a failed sched_getaffinity never applies the zeroed
    // mask.
    if (saved_) sched_setaffinity(0, sizeof(mask_), &mask_);
  }

 private:
  cpu_set_t mask_{};
  bool saved_ = false;
};

TEST(ComputeScores, TruncateTowardZeroAndGuardTheSpeedup) {
  struct Case {
    double single_gflops;
    double all_gflops;
    std::int32_t st;
    std::int32_t mt;
    std::int32_t overall;
    double speedup;
  };
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // Scores are 100 per GFLOPS, truncated, and overall weighs 0.7 of the multi-thread score and 0.3
  // of the single: 0.7 x 4000 + 0.3 x 500 = 2950. A zero single rate gives speedup 0 rather than
  // infinity.
  const Case cases[] = {
      {12.349, 10.0, 1234, 1000, 1070, 10.0 / 12.349},  // 700 + 370.2
      {5.0, 40.0, 500, 4000, 2950, 8.0},
      {0.0, 40.0, 0, 4000, 2800, 0.0},
      {0.0, 0.0, 0, 0, 0, 0.0},
      {1e300, 1e300, kMax, kMax, kMax, 1.0},  // saturates instead of overflowing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.single_gflops) + " / " + std::to_string(c.all_gflops));
    const ComputeScores s = compute_scores(c.single_gflops, c.all_gflops);
    EXPECT_EQ(s.st_score, c.st);
    EXPECT_EQ(s.mt_score, c.mt);
    EXPECT_EQ(s.overall_score, c.overall);
    EXPECT_DOUBLE_EQ(s.mt_speedup, c.speedup);
  }
}

TEST(ComputeCoreCounts, FollowTheSetUpOfASocket) {
  struct Case {
    std::size_t ids;
    std::uint32_t logical;
    std::uint32_t physical;
  };
  // In these cases physical cores come out as half the ids, truncated but at least one: 12 ids
  // give 6, 3 give 1, 1 gives 1.
  const Case cases[] = {{12, 12, 6}, {3, 3, 1}, {1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ids);
    ComputeThreadSetup setup;
    setup.socket = 0;
    for (std::size_t i = 0; i < c.ids; ++i) setup.core_ids.push_back(static_cast<int>(i));
    const ComputeCoreCounts counts = compute_core_counts(setup);
    EXPECT_EQ(counts.logical_cores, c.logical);
    EXPECT_EQ(counts.physical_cores, c.physical);
  }
  const ComputeCoreCounts machine = compute_core_counts(two_threads());
  EXPECT_EQ(machine.logical_cores, logical_processor_count());
  EXPECT_GE(machine.physical_cores, 1u);
}

TEST(MeasuredWork, DividesEachRateByItsThreadsAndClock) {
  const auto test = [](std::uint32_t threads, double gflops, double clock_mhz) {
    ComputeTestResult t;
    t.threads = threads;
    t.gflops = gflops;
    t.clock_mhz = clock_mhz;
    return t;
  };
  ComputeResult r;
  r.single_core = test(1, 13.2, 3300.0);
  r.all_cores = test(2, 25.6, 3200.0);
  r.simd_single = test(1, 198.0, 3300.0);
  r.simd_multi = test(2, 390.0, 3250.0);
  r.simd_available = true;

  // Each rate is divided by its threads and clock: 13.2 GFLOPS / (1 x 3.3 GHz) = 4 FP64 flops a
  // cycle, and 390 / (2 x 3.25) = 198 / 3.3 = 60 for SIMD FP32.
  const MeasuredWork m = measured_work(r);
  EXPECT_EQ(m.clock_mhz_single, 3300.0);
  EXPECT_EQ(m.clock_mhz_all, 3200.0);
  EXPECT_DOUBLE_EQ(m.fp64_flops_per_cycle, 4.0);
  EXPECT_DOUBLE_EQ(m.simd_fp32_flops_per_cycle, 60.0);
  EXPECT_DOUBLE_EQ(flops_per_cycle(r.all_cores), 4.0);

  r.simd_available = false;
  EXPECT_EQ(measured_work(r).simd_fp32_flops_per_cycle, 0.0);
  // No clock or no threads: no figure rather than an infinite one.
  EXPECT_EQ(flops_per_cycle(test(1, 13.2, 0.0)), 0.0);
  EXPECT_EQ(flops_per_cycle(test(0, 13.2, 3300.0)), 0.0);
}

// Catches a NaN or infinite rate when a test ends before its first kernel call.
TEST(ComputeTests, ZeroDurationGivesAFiniteRate) {
  const ComputeThreadSetup setup = two_threads();
  // A duration of 0.0 makes each deadline pass at once, the case where a rate could divide zero
  // work by zero time.
  const std::vector<ComputeTestResult> results = {
      run_scalar_fp64_test(setup, 1, 0.0, false),
      run_scalar_fp64_test(setup, 2, 0.0, false),
      run_simd_fp32_test(setup, 1, 0.0),
      run_simd_fp32_test(setup, 2, 0.0),
  };
  for (const ComputeTestResult& r : results) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(std::isfinite(r.gflops));
    EXPECT_GE(r.gflops, 0.0);
    EXPECT_GE(r.time_sec, 0.0);
  }
}

TEST(ComputeBenchmark, ShortRunHasTheShapeOfAFullOne) {
  const double duration = 0.25;
  const ComputeThreadSetup setup = two_threads();
  const KeepAffinity keep;
  // Warm-up of 0.1 s and 0.25 s per test; the result must report both values back.
  const ComputeResult r = run_compute_benchmark(setup, 0.1, duration);

  struct Case {
    const ComputeTestResult* test;
    std::string name;
    std::string type;
    std::uint32_t threads;
    bool scalar;
  };
  std::vector<Case> cases = {
      {&r.single_core, "Single-Core", "scalar_fp64", 1, true},
      {&r.all_cores, "All-Cores", "scalar_fp64", 2, true},
  };
  // The SIMD tests run only when a SIMD level is available; otherwise their results stay empty.
  if (r.simd_available) {
    cases.push_back({&r.simd_single, "SIMD Single", "simd_fp32", 1, false});
    cases.push_back({&r.simd_multi, "SIMD Multi", "simd_fp32", 2, false});
  } else {
    EXPECT_EQ(r.simd_single.name, "");
    EXPECT_EQ(r.simd_multi.total_flops, 0u);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ComputeTestResult& t = *c.test;
    EXPECT_EQ(t.name, c.name);
    EXPECT_EQ(t.type, c.type);
    EXPECT_EQ(t.threads, c.threads);
    EXPECT_GE(t.time_sec, duration);  // the deadline is checked, never cut short
    EXPECT_GT(t.total_flops, 0u);
    EXPECT_GT(t.gflops, 0.0);
    EXPECT_GT(t.clock_mhz, 0.0);
    if (c.scalar) {
      // Each scalar iteration counts 16 flops, so total flops is an exact multiple and gives the
      // iteration count back; the SIMD tests report no iterations.
      EXPECT_EQ(t.total_flops % 16, 0u);
      EXPECT_EQ(t.iterations, t.total_flops / 16);
    } else {
      EXPECT_EQ(t.iterations, 0u);
    }
  }

  EXPECT_EQ(r.architecture, "x86_64");
  EXPECT_FALSE(r.simd_level.empty());
  EXPECT_EQ(r.simd_available, r.simd_level != "Scalar");
  EXPECT_EQ(r.warmup_seconds, 0.1);
  EXPECT_EQ(r.test_duration_sec, duration);
  EXPECT_EQ(r.logical_cores, logical_processor_count());

  // The stored scores must equal a recomputation from the two scalar rates alone.
  const ComputeScores scores = compute_scores(r.single_core.gflops, r.all_cores.gflops);
  EXPECT_EQ(r.st_score, scores.st_score);
  EXPECT_EQ(r.mt_score, scores.mt_score);
  EXPECT_EQ(r.overall_score, scores.overall_score);
  EXPECT_GT(r.st_score, 0);
  EXPECT_GT(r.mt_speedup, 0.0);
  const MeasuredWork expected = measured_work(r);
  EXPECT_EQ(r.measured.clock_mhz_all, expected.clock_mhz_all);
  EXPECT_EQ(r.measured.fp64_flops_per_cycle, expected.fp64_flops_per_cycle);
  EXPECT_GT(r.measured.fp64_flops_per_cycle, 0.0);

  // Frequency sampling may be unavailable; an invalid reading has no samples and a zero maximum, a
  // valid one is ordered min <= avg <= max.
  if (r.frequency.valid) {
    EXPECT_GT(r.frequency.samples, 0u);
    EXPECT_LE(r.frequency.min_mhz, r.frequency.avg_mhz);
    EXPECT_LE(r.frequency.avg_mhz, r.frequency.max_mhz);
  } else {
    EXPECT_EQ(r.frequency.samples, 0u);
    EXPECT_EQ(r.frequency.max_mhz, 0.0);
  }
}

TEST(ComputeTests, OneThreadTestsGiveTheThreadItsMaskBack) {
  // Pools made after the single-core test must not inherit its one processor.
  const ComputeThreadSetup setup = two_threads();
  std::vector<std::uint32_t> before;
  std::vector<std::uint32_t> after_scalar;
  std::vector<std::uint32_t> after_simd;
  // A separate thread, so that any pinning the one-thread tests do cannot reach the test runner's
  // own thread.
  std::thread([&] {
    before = current_thread_processors();
    (void)run_scalar_fp64_test(setup, 1, 0.0, true);
    after_scalar = current_thread_processors();
    (void)run_simd_fp32_test(setup, 1, 0.0);
    after_simd = current_thread_processors();
  }).join();
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(after_scalar, before);
  EXPECT_EQ(after_simd, before);
}

TEST(ComputeBenchmark, ForceScalarMeasuresAndNamesTheScalarKernel) {
  KernelSelection& selection = kernel_selection();
  const KernelSelection saved = selection;
  selection.force_scalar = true;
  // The flag is set and refresh called before the kernel is read, and the saved selection is put
  // back right after the run so later tests see the original choice.
  selection.refresh();
  const ComputeF32Kernel forced = simd_test_kernel();
  const KeepAffinity keep;
  const ComputeResult r = run_compute_benchmark(two_threads(), 0.0, 0.05);
  selection = saved;

  // Forcing scalar makes simd_test_kernel return the scalar variant, while after the restore it
  // agrees with the dispatcher's kernel again; the SIMD tests still run and keep their names on
  // the scalar kernel.
  EXPECT_EQ(forced, RuntimeDispatcher::variant_for_level(SimdLevel::Scalar));
  EXPECT_EQ(simd_test_kernel(), RuntimeDispatcher::compute_f32_kernel());
  EXPECT_EQ(r.simd_level, "Scalar");
  if (r.simd_available) {
    EXPECT_GT(r.simd_single.total_flops, 0u);
    EXPECT_EQ(r.simd_single.name, "SIMD Single");
  }
}

}  // namespace
}  // namespace vantorel
