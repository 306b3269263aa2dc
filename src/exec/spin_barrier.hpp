#pragma once
#include <immintrin.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace vantorel {

// A barrier for a fixed number of threads that meet again and again within microseconds, as
// the threads of one stencil run do between sweeps. Waiters spin, then yield the processor
// (more threads than processors must still make progress); no thread ever sleeps, so the
// last arrival releases the others at once. std::barrier took about 2 ms per meeting here.
class SpinBarrier {
 public:
  explicit SpinBarrier(std::uint32_t threads) : threads_(threads == 0 ? 1 : threads) {}
  SpinBarrier(const SpinBarrier&) = delete;
  SpinBarrier& operator=(const SpinBarrier&) = delete;

  // Returns once all `threads` threads have called it for this meeting. Everything a thread
  // wrote before its call is visible to every thread after the call returns.
  void arrive_and_wait() {
    const std::uint64_t meeting = meeting_.load(std::memory_order_acquire);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == threads_) {
      // Reset before the release, so that a thread already at the next meeting counts anew.
      arrived_.store(0, std::memory_order_relaxed);
      meeting_.fetch_add(1, std::memory_order_acq_rel);
      return;
    }
    for (std::uint32_t spins = 0; meeting_.load(std::memory_order_acquire) == meeting; ++spins) {
      if (spins < kSpins) {
        _mm_pause();
      } else {
        std::this_thread::yield();
      }
    }
  }

 private:
  static constexpr std::uint32_t kSpins = 4096;
  const std::uint32_t threads_;
  std::atomic<std::uint32_t> arrived_{0};
  std::atomic<std::uint64_t> meeting_{0};
};

}  // namespace vantorel
