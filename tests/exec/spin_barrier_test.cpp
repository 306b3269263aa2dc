#include "exec/spin_barrier.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vantorel {
namespace {

// Each round every thread writes its slot, meets the others, checks that every slot holds
// this round, and meets them again before the next round overwrites anything. A thread let
// through early, or a write not yet visible, shows as a wrong slot; a lost release as a hang.
TEST(SpinBarrier, NoThreadPassesBeforeAllArriveAndTheirWritesAreSeen) {
  for (const std::uint32_t threads : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    constexpr std::uint64_t kRounds = 500;
    SpinBarrier barrier(threads);
    std::vector<std::uint64_t> slots(threads, ~std::uint64_t{0});
    std::atomic<std::uint64_t> wrong{0};
    std::vector<std::thread> pool;
    for (std::uint32_t t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        for (std::uint64_t round = 0; round < kRounds; ++round) {
          slots[t] = round;
          barrier.arrive_and_wait();
          for (const std::uint64_t slot : slots) {
            if (slot != round) wrong.fetch_add(1, std::memory_order_relaxed);
          }
          barrier.arrive_and_wait();
        }
      });
    }
    for (std::thread& thread : pool) thread.join();
    EXPECT_EQ(wrong.load(), 0u);
  }
}

}  // namespace
}  // namespace vantorel
