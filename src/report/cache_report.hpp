#pragma once
#include <cstdint>
#include <string>

#include "bench/cache_bench.hpp"

namespace vantorel {

// "L1", "L2", "L3", "RAM" for 0 to 3, "Unknown" otherwise.
std::string cache_level_name(std::int32_t level);

std::string format_cache_report_text(const CacheBenchResult& result);
// One line, no blanks, no final line break.
std::string format_cache_report_json(const CacheBenchResult& result);
std::string format_cache_report_csv(const CacheBenchResult& result);

}  // namespace vantorel
