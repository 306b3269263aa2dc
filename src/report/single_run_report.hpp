#pragma once
#include <cstdint>
#include <string>

#include "core/run_config.hpp"
#include "bench/grid_bench.hpp"
#include "bench/precision_bench.hpp"
#include "platform/topology.hpp"

namespace vantorel {

// The report of one array-mode run in the configured output format: a 48-character text
// box, or the one-row JSON document / CSV table. `threads` is the effective thread count.
// With `facts`, the JSON document ends with a "measured" member that says what was swept.
std::string format_single_run_report(const PrecisionResult& result, const BenchConfig& config,
                                     const CpuInfo& cpu, std::uint32_t threads,
                                     const GridRunFacts* facts = nullptr);

// The "measured" member of an array-mode document, two-space indented, without a line end;
// its bandwidth is the result's.
std::string format_grid_facts_json(const GridRunFacts& facts, const BenchResult& result);

}  // namespace vantorel
