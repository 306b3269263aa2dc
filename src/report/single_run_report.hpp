#pragma once
#include <cstdint>
#include <string>

#include "core/run_config.hpp"
#include "bench/precision_bench.hpp"
#include "platform/topology.hpp"

namespace vantorel {

// The report of one array-mode run in the configured output format: a 48-character text
// box, or the one-row JSON document / CSV table. `threads` is the effective thread count.
std::string format_single_run_report(const PrecisionResult& result, const BenchConfig& config,
                                     const CpuInfo& cpu, std::uint32_t threads);

}  // namespace vantorel
