// Stress of the thread hand-offs; these run in the thread-sanitizer build as well, where a
// lost wake-up shows as a time-out and a missing hand-off as a race report.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "bench/compute_bench.hpp"
#include "exec/worker_pool.hpp"

namespace vantorel {
namespace {

TEST(PoolStress, TasksThatSubmitTasksAreAllWaitedFor) {
  WorkerPool pool(2);
  std::atomic<int> ran{0};
  for (int round = 0; round < 200; ++round) {
    for (int i = 0; i < 8; ++i) {
      pool.submit([&pool, &ran] {
        ran.fetch_add(1, std::memory_order_relaxed);
        pool.submit([&pool, &ran] {
          ran.fetch_add(1, std::memory_order_relaxed);
          pool.submit([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
        });
      });
    }
    pool.wait_all();
    ASSERT_EQ(ran.load(), (round + 1) * 24);
  }
}

TEST(PoolStress, DestroyingAPoolWithQueuedTasksDropsThemCleanly) {
  for (int cycle = 0; cycle < 200; ++cycle) {
    std::atomic<int> ran{0};
    auto token = std::make_shared<int>(0);
    {
      WorkerPool pool(2);
      for (int i = 0; i < 64; ++i) {
        pool.submit([&ran, token] { ran.fetch_add(1, std::memory_order_relaxed); });
      }
    }
    // Every task, run or dropped, has released what it captured.
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_LE(ran.load(), 64);
  }
}

TEST(PoolStress, ManySubmitWaitRoundsFromTheOwner) {
  WorkerPool pool(2);
  std::uint64_t seen = 0;  // written by a worker, read by the owner after wait_all
  for (std::uint64_t round = 1; round <= 20000; ++round) {
    pool.submit([&seen, round] { seen = round; });
    pool.wait_all();
    ASSERT_EQ(seen, round);
  }
}

TEST(ComputeStress, StopFlagEndsEveryShortPhase) {
  ComputeThreadSetup setup;
  setup.thread_count = 2;
  setup.core_ids = {0, 1};
  for (int cycle = 0; cycle < 10; ++cycle) {
    const ComputeTestResult scalar = run_scalar_fp64_test(setup, 2, 0.02, false);
    const ComputeTestResult simd = run_simd_fp32_test(setup, 2, 0.02);
    EXPECT_GT(scalar.total_flops, 0u);
    EXPECT_GT(simd.total_flops, 0u);
  }
}

}  // namespace
}  // namespace vantorel
