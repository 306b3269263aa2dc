#include "core/number_text.hpp"

#include <charconv>
#include <limits>

namespace vantorel {

std::string fixed9_text(double value) {
  // The largest finite double has 309 integer digits.
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 9);
  return std::string(buffer, result.ptr);
}

std::uint64_t truncate_to_u64(double value) {
  if (!(value >= 0.0)) return 0;
  // 2^64 is exact as a double; anything at or above it does not fit.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace vantorel
