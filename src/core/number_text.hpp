#pragma once
#include <cstdint>
#include <string>

namespace vantorel {

// Fixed notation with 9 decimals, independent of the C locale; shared by the payloads and
// the token texts so that the server can recompute a token from the payload's own digits.
std::string fixed9_text(double value);

// Truncation toward zero; negative and NaN give 0, values beyond the range the largest value.
std::uint64_t truncate_to_u64(double value);

}  // namespace vantorel
