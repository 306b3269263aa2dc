#include "exec/core_clock.hpp"

#include <immintrin.h>

#include <algorithm>
#include <atomic>

#include "exec/clock.hpp"
#include "exec/worker_pool.hpp"

namespace vantorel {
namespace {

// About 0.5 ms at 3 GHz: long against a clock reading, short against a scheduler time slice
// and against the time a core takes to leave the clock of the work before it.
constexpr std::uint64_t kChainAdds = 1'600'000;
// Workers that have not all started by then measure anyway rather than wait for ever.
constexpr std::int64_t kStartWaitNs = 50'000'000;

}  // namespace

// Sixteen adds into one register per turn. The increment comes from a register (some cores
// fold chains of immediate adds), and the loop counter is a separate register, so the
// counter's decrement and branch run beside the chain and each turn costs sixteen cycles.
std::uint64_t dependent_add_chain(std::uint64_t turns) {
  std::uint64_t x = 0;
  const std::uint64_t one = 1;
  for (std::uint64_t i = turns; i != 0; --i) {
    asm volatile(
        "add %[one], %[x]\n\tadd %[one], %[x]\n\tadd %[one], %[x]\n\tadd %[one], %[x]\n\t"
        "add %[one], %[x]\n\tadd %[one], %[x]\n\tadd %[one], %[x]\n\tadd %[one], %[x]\n\t"
        "add %[one], %[x]\n\tadd %[one], %[x]\n\tadd %[one], %[x]\n\tadd %[one], %[x]\n\t"
        "add %[one], %[x]\n\tadd %[one], %[x]\n\tadd %[one], %[x]\n\tadd %[one], %[x]"
        : [x] "+r"(x)
        : [one] "r"(one));
  }
  return x;
}

double add_chain_mhz(std::uint64_t adds) {
  const std::uint64_t turns = std::max<std::uint64_t>(adds / kChainAddsPerTurn, 1);
  const std::int64_t start = clock_now_ns();
  const std::uint64_t done = dependent_add_chain(turns);
  const std::int64_t stop = clock_now_ns();
  if (stop <= start) return 0.0;
  return static_cast<double>(done) / static_cast<double>(stop - start) * 1e3;
}

double measure_core_clock_mhz(const std::function<void()>& load, int tries) {
  double best = 0.0;
  for (int i = 0; i < tries; ++i) {
    if (load) load();
    best = std::max(best, add_chain_mhz(kChainAdds));
  }
  return best;
}

std::vector<double> measure_core_clock_on_workers(WorkerPool& pool, std::uint32_t threads,
                                                  const std::function<void()>& load) {
  struct alignas(64) Slot {
    double mhz = 0.0;
  };
  std::vector<Slot> slots(threads);
  std::atomic<std::uint32_t> started{0};
  try {
    for (std::uint32_t i = 0; i < threads; ++i) {
      Slot* slot = &slots[i];
      pool.submit([slot, threads, &started, &load] {
        // Waiting here also keeps this worker from taking a second measurement task, so each
        // task runs on a worker of its own.
        started.fetch_add(1, std::memory_order_acq_rel);
        const std::int64_t give_up = clock_now_ns() + kStartWaitNs;
        while (started.load(std::memory_order_acquire) < threads && clock_now_ns() < give_up) {
          _mm_pause();
        }
        slot->mhz = measure_core_clock_mhz(load);
      });
    }
  } catch (...) {
    // The submitted tasks use this frame's locals: let them finish before it goes.
    pool.wait_all();
    throw;
  }
  pool.wait_all();
  std::vector<double> readings;
  readings.reserve(threads);
  for (const Slot& slot : slots) readings.push_back(slot.mhz);
  return readings;
}

double mean_clock_mhz(const std::vector<double>& readings) {
  double sum = 0.0;
  std::size_t count = 0;
  for (const double mhz : readings) {
    if (mhz > 0.0) {
      sum += mhz;
      ++count;
    }
  }
  return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

}  // namespace vantorel
