#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bench/cache_bench.hpp"

namespace vantorel {

// "L1", "L2", "L3", "RAM" for 0 to 3, "Unknown" otherwise.
std::string cache_level_name(std::int32_t level);

std::string format_cache_report_text(const CacheBenchResult& result);
// One line, no blanks, no final line break.
std::string format_cache_report_json(const CacheBenchResult& result);
std::string format_cache_report_csv(const CacheBenchResult& result);

// "Warning: " lines, one per cache level (L1 to L3) whose working set fits in the cache it is
// sized for yet streams at no more than 1.25 times the main-memory row's bandwidth: the size
// it was sized for is then probably not what this machine can use (a VM sees the host's L3).
// Empty when every level is plausible or there is no main-memory rate to compare with. Pure.
std::vector<std::string> cache_size_warnings(const CacheBenchResult& result);

}  // namespace vantorel
