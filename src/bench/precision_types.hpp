#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "core/run_config.hpp"

namespace vantorel {

struct PrecisionInfo {
  PrecisionType type = PrecisionType::Float;
  const char* name = "unknown";
  const char* description = "unknown";
  double bytes_per_element = 0.0;
  bool is_integer = false;
  bool is_emulated = false;
};

// Descriptor of one element type; `type` echoes the argument, also for unknown values.
PrecisionInfo precision_info(PrecisionType type);

// Exact for every 16-bit word; NaNs keep their ten fraction bits.
// Defined here because the FP16 pass kernel converts every element it reads.
inline float half_to_float(std::uint16_t half) {
  std::uint32_t bits = static_cast<std::uint32_t>(half & 0x7FFFu) << 13;
  const std::uint32_t exponent = bits & 0x0F800000u;
  bits += 112u << 23;  // exponent bias 15 -> 127
  if (exponent == 0x0F800000u) {
    bits += 112u << 23;  // infinity and NaN reach 255
  } else if (exponent == 0) {
    // Zero and subnormals: read the fraction as 2^-14 * (1 + m/1024) and subtract 2^-14.
    // Both operands are exact and so is their difference, m * 2^-24, so this normalises.
    bits = std::bit_cast<std::uint32_t>(std::bit_cast<float>(bits + (1u << 23)) -
                                        std::bit_cast<float>(113u << 23));
  }
  return std::bit_cast<float>(bits | (static_cast<std::uint32_t>(half & 0x8000u) << 16));
}

// Round to nearest, ties to even; overflow gives infinity. In the subnormal range only the
// first dropped bit and the lowest kept bit decide the rounding.
std::uint16_t float_to_half(float value);

// Code 0-15 of the nearest E2M1 magnitude, boundaries going to the larger one; NaN gives 7.
std::uint8_t fp4_encode(float value);

inline constexpr std::array<float, 16> kFp4Values = {
    0.0f,  0.5f,  1.0f,  1.5f,  2.0f,  3.0f,  4.0f,  6.0f,
    -0.0f, -0.5f, -1.0f, -1.5f, -2.0f, -3.0f, -4.0f, -6.0f};

// Only the low four bits of `code` are read.
inline float fp4_decode(std::uint8_t code) { return kFp4Values[code & 0x0Fu]; }

// Packed E2M1 values, two per byte: even index in the low nibble.
struct Fp4Array {
  std::vector<std::uint8_t> bytes;
  std::uint64_t count = 0;

  Fp4Array() = default;
  explicit Fp4Array(std::uint64_t n);
  // 0.0 for an index at or past `count`.
  float get(std::uint64_t i) const {
    if (i >= count) return 0.0f;
    const std::uint8_t byte = bytes[i / 2];
    return fp4_decode(static_cast<std::uint8_t>((i & 1u) != 0 ? byte >> 4 : byte));
  }
  // Does nothing for an index at or past `count`; the neighbouring nibble is kept.
  void set(std::uint64_t i, float value);
};

}  // namespace vantorel
