#pragma once
#include <cstdint>
#include <string>

#include "bench/cache_bench.hpp"

namespace vantorel {

// The load-latency block printed after the cache-level box: a title line and one aligned line
// per measured level, "L1    1.0 ns    (4 cycles)", the cycles left out where no clock was
// measured, then main memory read a few pages at a time. Empty when nothing was measured.
std::string format_cache_latency_text(const CacheBenchResult& result);

// The "latency" member of a level's JSON object: {"ns":..,"cycles":..} (cycles null without a
// clock reading), the main-memory row with a "page_local" object as well; null when the level
// was not measured. Numbers fixed with 9 decimals.
std::string cache_latency_json_member(const CacheLatencyResult& latency, std::int32_t level);

// The two CSV cells "ns,cycles" of a level ("%f" form); a cell stays empty where the figure
// is missing.
std::string cache_latency_csv_cells(const CacheLatencyResult& latency, std::int32_t level);

}  // namespace vantorel
