/*
 * Estimates the core clock by timing a chain of dependent adds in thread CPU time. chain_hz
 * divides the adds done by the seconds they took, and core_hz keeps the fastest of seven long
 * chains, computed once on first call and then cached.
 */
#include "cycle_clock.hpp"

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "exec/core_clock.hpp"

namespace vantorel::microbench {

namespace {

double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

double chain_hz(std::uint64_t adds) {
  // Adds are rounded down to whole turns of kChainAddsPerTurn, with at least one turn.
  const std::uint64_t turns = std::max<std::uint64_t>(adds / kChainAddsPerTurn, 1);
  const double start = thread_seconds();
  const std::uint64_t sum = dependent_add_chain(turns);
  const double stop = thread_seconds();
  // A sum other than turns times adds per turn, or no elapsed thread time, yields 0.0 rather than
  // a rate.
  if (sum != turns * kChainAddsPerTurn || stop <= start) return 0.0;
  return static_cast<double>(sum) / (stop - start);
}

double core_hz() {
  // Other work on the machine only ever makes a run slower: keep the fastest.
  static const double hz = [] {
    double best = 0.0;
    for (int run = 0; run < 7; ++run) best = std::max(best, chain_hz(32'000'000));
    return best;
  }();
  return hz;
}

}  // namespace vantorel::microbench
