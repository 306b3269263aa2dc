#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace vantorel {

class WorkerPool;

// Adds per turn of dependent_add_chain.
inline constexpr std::uint64_t kChainAddsPerTurn = 16;

// `turns` turns of kChainAddsPerTurn dependent integer adds, one cycle each on every x86-64
// core; returns the number of adds done.
std::uint64_t dependent_add_chain(std::uint64_t turns);

// Core clock of the calling thread in MHz, measured without any OS reading: a chain of `adds`
// dependent integer adds (one cycle each on every x86-64 core) timed with the steady clock.
// 0 when the clock did not advance.
double add_chain_mhz(std::uint64_t adds);

// The fastest of `tries` chains of about half a millisecond each on the calling thread, each
// right after one call of `load` when one is given: a core slows down for wide vector work
// and speeds up again a few milliseconds after it, so the chain must follow the work whose
// clock it stands for. Other work that takes the processor away only ever makes a chain
// slower.
double measure_core_clock_mhz(const std::function<void()>& load = {}, int tries = 5);

// measure_core_clock_mhz with `load` on `threads` workers of `pool` at once, one measurement
// per worker (the workers wait for each other before starting, so every processor is loaded
// alike). Returns one value per worker, in no particular order.
std::vector<double> measure_core_clock_on_workers(WorkerPool& pool, std::uint32_t threads,
                                                  const std::function<void()>& load = {});

// Mean of the positive readings; 0 when there is none.
double mean_clock_mhz(const std::vector<double>& readings);

}  // namespace vantorel
