#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "app/config.hpp"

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
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
  const std::uint32_t magnitude = half & 0x7FFFu;
  // Rebias the exponent from 15 to 127; infinity and NaN need a second step to reach 255.
  std::uint32_t bits = (magnitude << 13) + (112u << 23);
  if (magnitude >= 0x7C00u) bits += 112u << 23;
  if (magnitude < 0x0400u) {
    // Zero and subnormals: the word is a count of 2^-24 steps, and both the integer
    // conversion and the power-of-two scaling are exact, so the hardware normalises.
    bits = std::bit_cast<std::uint32_t>(static_cast<float>(magnitude) * 0x1p-24f);
  }
  return std::bit_cast<float>(bits | sign);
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
