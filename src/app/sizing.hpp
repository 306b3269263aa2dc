#pragma once
#include <cstdint>
#include <string>

#include "app/config.hpp"
#include "platform/memory.hpp"

namespace vantorel {

// Both sequences size with these values.
struct AutoSizeParams {
  double reserve_fraction = 0.5;           // share of the memory figure left untouched
  std::uint64_t min_elements = 512;        // per array
  std::uint64_t max_elements = 125751501;  // per array, 501^3
};

struct AutoSizeResult {
  GridSize grid{};                 // always a cube
  std::uint64_t memory_bytes = 0;  // three arrays of `grid`
  std::string category;            // "Small", "Medium" or "Large"
};

struct MemoryCheck {
  std::uint64_t required = 0;
  std::uint64_t available = 0;  // 0 when the memory figure is unknown
  bool sufficient = true;       // unknown memory never stops a run
};

// Truncated cube root of `elements`, kept within 4 .. 501.
std::uint64_t side_from_elements(std::uint64_t elements);

// Cube grid from the free memory of this machine.
AutoSizeResult choose_auto_size(PrecisionType type, const AutoSizeParams& params);
// The same from given memory figures: the free figure, else the installed one, else 4 GiB.
AutoSizeResult choose_auto_size(PrecisionType type, const AutoSizeParams& params,
                                const MemoryStatus& memory);

// Throws what GridSize::memory_requirement throws.
MemoryCheck check_memory(const GridSize& size, PrecisionType type, std::int32_t arrays);
MemoryCheck check_memory(const GridSize& size, PrecisionType type, std::int32_t arrays,
                         std::uint64_t available);

// Two decimals in binary units: "1.50 KB", "3.00 GB"; below 1024 "512 B".
std::string format_memory_size(std::uint64_t bytes);

}  // namespace vantorel
