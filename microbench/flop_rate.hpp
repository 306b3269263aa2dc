#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "cycle_clock.hpp"

namespace vantorel::microbench {

// Runs `call` (which returns the operations it did) in the benchmark loop and sets the
// counters GFLOPS, flops/cycle and GHz, and of_peak when `peak` (flops per cycle) is given.
// Wide vector work can lower the core clock for a few milliseconds after it, so the clock is
// sampled right after each call, outside the timed part, and the median is used. Returns the
// clock in Hz.
template <typename Call>
double run_flop_rate(benchmark::State& state, Call call, double peak = 0.0) {
  double flops = 0.0;
  std::vector<double> hz;
  for (auto _ : state) {
    flops += static_cast<double>(call());
    state.PauseTiming();
    hz.push_back(chain_hz(400'000));
    state.ResumeTiming();
  }
  std::sort(hz.begin(), hz.end());
  const double clock = hz.empty() ? core_hz() : hz[hz.size() / 2];
  state.counters["GFLOPS"] = benchmark::Counter(flops / 1e9, benchmark::Counter::kIsRate);
  state.counters["flops/cycle"] = benchmark::Counter(flops / clock, benchmark::Counter::kIsRate);
  state.counters["GHz"] = clock / 1e9;
  if (peak > 0.0) {
    state.counters["of_peak"] =
        benchmark::Counter(flops / clock / peak, benchmark::Counter::kIsRate);
  }
  return clock;
}

}  // namespace vantorel::microbench
