// Every finite half survives the round trip, and outside the subnormal range our rounding
// agrees with the processor's own conversion (F16C, round to nearest even).
#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bench/precision_types.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 2) {
    std::uint16_t half = 0;
    std::memcpy(&half, data, 2);
    if ((half & 0x7C00) != 0x7C00 &&
        vantorel::float_to_half(vantorel::half_to_float(half)) != half) {
      std::abort();
    }
  }
  if (size >= 4) {
    float value = 0;
    std::memcpy(&value, data, 4);
    const float magnitude = std::fabs(value);
    if (!std::isnan(value) && magnitude >= 0x1p-14f) {
      const auto hardware =
          static_cast<std::uint16_t>(_cvtss_sh(value, _MM_FROUND_TO_NEAREST_INT));
      if (vantorel::float_to_half(value) != hardware) std::abort();
    }
  }
  return 0;
}
