#pragma once
#include <string>
#include <vector>

#include "bench/cache_bench.hpp"
#include "bench/compute_bench.hpp"
#include "bench/precision_bench.hpp"
#include "core/measurement_conditions.hpp"

namespace vantorel {

// The conditions of every timed phase of a result, named as its report names them. Pure.
std::vector<PhaseConditions> compute_conditions(const ComputeResult& result);
std::vector<PhaseConditions> cache_conditions(const CacheBenchResult& result);
// One phase per element type, named by precision_display_name.
std::vector<PhaseConditions> precision_conditions(const std::vector<PrecisionResult>& results);
PhaseConditions bench_conditions(const std::string& phase, const BenchResult& result);

// The block printed after the reports: an empty line, "Measurement conditions:" and one line
// per disturbed phase with its figures and what to do; empty when every phase was clean. Pure.
std::string format_conditions_text(const std::vector<PhaseConditions>& phases);

// The value of a "conditions" member: {"disturbed":..,"phases":[..]}, each phase one compact
// object with "phase", "processors", "others_percent", "steal_percent" (null when the load is
// unknown), "clock_before_mhz", "clock_after_mhz", "clock_ratio" (null where not measured),
// "spread_percent" (null with fewer than two repeats) and "disturbed". Compact, or with the
// phases one per line under a two-space indented member when `pretty`. Pure.
std::string format_conditions_json(const std::vector<PhaseConditions>& phases, bool pretty);

// `document` (a JSON object as the reports write it) with one more member, "conditions",
// after its last one; compact documents (one line) get the compact form. Pure.
std::string with_conditions_member(const std::string& document,
                                   const std::vector<PhaseConditions>& phases);

// The precision comparison array with a "conditions" member (the compact form for that row's
// phase alone) at the end of every row object. Pure.
std::string format_precision_json_with_conditions(const std::vector<PrecisionResult>& results);

}  // namespace vantorel
