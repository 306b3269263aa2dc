#pragma once
#include <cstdint>

namespace vantorel::microbench {

// Core clock in Hz from a chain of dependent integer adds (one cycle each), timed in thread
// CPU time like the benchmarks' rates. The frequency the OS reports in a VM can be far from
// the one the core runs at.
double chain_hz(std::uint64_t adds);

// Best of several long chains, measured once per process.
double core_hz();

}  // namespace vantorel::microbench
