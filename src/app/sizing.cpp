/*
 * Sizes benchmark grids and checks whether they fit in memory. choose_auto_size takes a memory
 * figure (free memory, else installed memory, else a fixed fallback), keeps the share not reserved
 * by reserve_fraction, and divides it by three arrays of the element size. It clamps that element
 * count to the params bounds and uses its truncated cube root as the side of a cube grid.
 * memory_requirement computes the exact bytes for a grid and an array count, throwing on overflow
 * or bad input. check_memory compares that figure with available memory, where 0 counts as enough.
 */
#include "app/sizing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace vantorel {

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
// 2^64 as a double, the first value a uint64 cannot hold.
constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr std::uint64_t kFallbackMemory = 4294967296ull;

// Bytes per element; FP4 packs two values into a byte. 0 for a type outside the table.
double element_bytes(PrecisionType type) {
  switch (type) {
    case PrecisionType::Float:
      return 4.0;
    case PrecisionType::Double:
      return 8.0;
    case PrecisionType::FP64:
      return 8.0;
    case PrecisionType::FP16:
      return 2.0;
    case PrecisionType::INT8:
      return 1.0;
    case PrecisionType::FP4:
      return 0.5;
  }
  return 0.0;
}

// Unknown types fall back to 4 bytes so auto sizing never divides by zero, whereas
// memory_requirement throws for them instead.
double sizing_element_bytes(PrecisionType type) {
  const double bytes = element_bytes(type);
  return bytes > 0.0 ? bytes : 4.0;
}

// Truncation of a double that may lie outside the 64-bit range (a conversion that would
// otherwise be undefined).
std::uint64_t truncate_to_u64(double value) {
  // Written as a negated comparison so that NaN, zero and negative values all give 0.
  if (!(value > 0.0)) return 0;
  if (value >= kTwoTo64) return kMaxU64;
  return static_cast<std::uint64_t>(value);
}

MemoryCheck memory_check(std::uint64_t required, std::uint64_t available) {
  MemoryCheck check;
  check.required = required;
  check.available = available;
  // An available figure of 0 means unknown memory, which is reported as sufficient.
  check.sufficient = available == 0 || available >= required;
  return check;
}

}  // namespace

std::uint64_t GridSize::sizing_bytes(PrecisionType type) const {
  const double elements = static_cast<double>(total_elements());
  // Estimates three arrays in double arithmetic: for FP4, 1001 elements give 1001 * 0.5 * 3 =
  // 1501.5, truncated to 1501, while memory_requirement rounds each array up.
  return truncate_to_u64(elements * sizing_element_bytes(type) * 3.0);
}

std::uint64_t GridSize::memory_requirement(PrecisionType type, std::int32_t arrays) const {
  const double size = element_bytes(type);
  if (size <= 0.0) throw std::invalid_argument("bytes_per_element must be positive");
  // A negative count would wrap to a huge unsigned product instead of failing.
  if (arrays < 0) throw std::invalid_argument("array count must not be negative");
  const std::uint64_t n = total_elements();

  std::uint64_t per_array = 0;
  if (type == PrecisionType::FP4) {
    // Two FP4 values per byte, rounded up, so 5 elements take 3 bytes.
    per_array = n / 2 + n % 2;
  } else {
    // Every non-FP4 type has a whole byte size (1, 2, 4 or 8), so this conversion drops nothing.
    const auto whole = static_cast<std::uint64_t>(size);
    if (n > kMaxU64 / whole) {
      throw std::overflow_error("Size overflow: total_bytes exceeds SIZE_MAX (" +
                                std::to_string(n) + " * " + std::to_string(whole) + " bytes)");
    }
    per_array = n * whole;
  }
  const auto count = static_cast<std::uint64_t>(arrays);
  // A count of 0 skips the division and the result is 0 bytes.
  if (count >= 1 && per_array > kMaxU64 / count) {
    throw std::overflow_error("Memory requirement overflow: " + std::to_string(arrays) +
                              " arrays * " + std::to_string(per_array) + " bytes");
  }
  return count * per_array;
}

std::uint64_t side_from_elements(std::uint64_t elements) {
  // For example, 2000 elements give cbrt 12.6, truncated to 12.
  const auto side = static_cast<std::uint64_t>(std::cbrt(static_cast<double>(elements)));
  return std::clamp<std::uint64_t>(side, 4, 501);
}

AutoSizeResult choose_auto_size(PrecisionType type, const AutoSizeParams& params) {
  return choose_auto_size(type, params, read_memory_status());
}

AutoSizeResult choose_auto_size(PrecisionType type, const AutoSizeParams& params,
                                const MemoryStatus& memory) {
  std::uint64_t figure = memory.available;
  if (figure == 0) figure = memory.total;
  if (figure == 0) figure = kFallbackMemory;

  // Worked example: 1 GiB with reserve 0.5 leaves 536870912 bytes, and Float gives 44739242
  // elements, which becomes side 355 and is categorised as Large.
  const std::uint64_t usable =
      truncate_to_u64((1.0 - params.reserve_fraction) * static_cast<double>(figure));
  std::uint64_t elements =
      truncate_to_u64(static_cast<double>(usable) / (sizing_element_bytes(type) * 3.0));
  elements = std::min(elements, params.max_elements);
  // The maximum is applied before the minimum, so min_elements wins if the bounds cross.
  elements = std::max(elements, params.min_elements);
  const std::uint64_t side = side_from_elements(elements);

  AutoSizeResult result;
  result.grid = GridSize{side, side, side};
  result.memory_bytes = result.grid.sizing_bytes(type);
  result.category = side <= 64 ? "Small" : side <= 256 ? "Medium" : "Large";
  return result;
}

MemoryCheck check_memory(const GridSize& size, PrecisionType type, std::int32_t arrays) {
  // The requirement first: an oversized grid fails before the memory is read.
  const std::uint64_t required = size.memory_requirement(type, arrays);
  return memory_check(required, available_physical_memory());
}

MemoryCheck check_memory(const GridSize& size, PrecisionType type, std::int32_t arrays,
                         std::uint64_t available) {
  return memory_check(size.memory_requirement(type, arrays), available);
}

std::string format_memory_size(std::uint64_t bytes) {
  struct Unit {
    std::uint64_t size;
    const char* name;
  };
  static constexpr Unit kUnits[] = {
      {1ull << 40, "TB"}, {1ull << 30, "GB"}, {1ull << 20, "MB"}, {1ull << 10, "KB"}};
  // Units are ordered from largest to smallest, so the first match is used: 2621440 bytes gives
  // "2.50 MB".
  for (const Unit& unit : kUnits) {
    if (bytes >= unit.size) {
      char text[64];
      std::snprintf(text, sizeof(text), "%.2f %s",
                    static_cast<double>(bytes) / static_cast<double>(unit.size), unit.name);
      return text;
    }
  }
  return std::to_string(bytes) + " B";
}

}  // namespace vantorel
