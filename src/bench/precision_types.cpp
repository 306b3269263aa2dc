/*
 * Describes each element type, converts float to IEEE binary16 with round-to-nearest-even, encodes
 * floats to the nearest E2M1 code, and stores those codes two to a byte in Fp4Array, whose set()
 * goes through fp4_encode.
 */
#include "bench/precision_types.hpp"

#include <cmath>

namespace vantorel {

PrecisionInfo precision_info(PrecisionType type) {
  switch (type) {
    case PrecisionType::Float:
      // Fields: type, name, description, bytes per element, integer, emulated.
      return {type, "FP32", "32-bit single precision", 4.0, false, false};
    case PrecisionType::Double:
      return {type, "double", "64-bit double precision", 8.0, false, false};
    case PrecisionType::FP64:
      return {type, "FP64", "64-bit double precision", 8.0, false, false};
    case PrecisionType::FP16:
      return {type, "FP16", "16-bit half precision (emulated)", 2.0, false, true};
    case PrecisionType::INT8:
      return {type, "INT8", "8-bit integer", 1.0, true, false};
    case PrecisionType::FP4:
      return {type, "FP4", "4-bit float (emulated, 2 values/byte)", 0.5, false, true};
  }
  return {type, "unknown", "unknown", 0.0, false, false};
}

std::uint16_t float_to_half(float value) {
  const auto f = std::bit_cast<std::uint32_t>(value);
  const auto sign = static_cast<std::uint16_t>((f >> 16) & 0x8000u);
  const auto e8 = static_cast<std::int32_t>((f >> 23) & 0xFFu);
  // Re-biases the exponent from 127 to 15: 1.0f has e8 = 127, so e = 15 and the result is 15 << 10
  // = 0x3C00.
  std::int32_t e = e8 - 112;
  std::uint32_t m = (f >> 13) & 0x3FFu;

  if (e8 == 255) {
    if ((f & 0x7FFFFFu) == 0) return static_cast<std::uint16_t>(sign | 0x7C00u);
    // A NaN whose payload sits only in the low bits must not turn into infinity.
    return static_cast<std::uint16_t>(sign | 0x7C00u | (m == 0 ? 1u : m));
  }
  if (e <= 0) {
    // Below half the smallest subnormal, only the sign remains.
    if (e < -10) return sign;
    // c keeps one bit below the result's last fraction bit.
    const std::uint32_t c = (m | 0x400u) >> (-e);
    // Example: e = 0 with m = 0 gives c = 0x400 and result 0x200, which is 2^-15.
    const std::uint32_t rounded = (c & 3u) == 3u ? (c + 1) >> 1 : c >> 1;
    return static_cast<std::uint16_t>(sign | rounded);
  }
  if (e >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);

  // Bit 12 is the first of the thirteen dropped bits, bits 0-11 the rest, and bit 13 the lowest
  // kept fraction bit.
  const bool halfway_or_more = (f & 0x1000u) != 0;
  const bool above_halfway = (f & 0x0FFFu) != 0;
  const bool kept_odd = (f & 0x2000u) != 0;
  if (halfway_or_more && (above_halfway || kept_odd)) {
    ++m;
    // A carry out of the fraction raises the exponent, for example 0x3FF + 1 gives m = 0 and e +
    // 1, and can reach infinity.
    if (m > 0x3FFu) {
      m = 0;
      ++e;
      if (e >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);
    }
  }
  return static_cast<std::uint16_t>(sign | (static_cast<std::uint32_t>(e) << 10) | m);
}

std::uint8_t fp4_encode(float value) {
  // NaN fails every comparison: no sign bit and the largest magnitude.
  const std::uint8_t sign = value < 0.0f ? 8 : 0;
  const float a = std::fabs(value);
  std::uint8_t index = 7;
  // Thresholds are midpoints between neighbouring kFp4Values magnitudes; 0.25 gives index 1 (0.5),
  // and 5.0 or more gives 7 (6.0).
  if (a < 0.25f) {
    index = 0;
  } else if (a < 0.75f) {
    index = 1;
  } else if (a < 1.25f) {
    index = 2;
  } else if (a < 1.75f) {
    index = 3;
  } else if (a < 2.5f) {
    index = 4;
  } else if (a < 3.5f) {
    index = 5;
  } else if (a < 5.0f) {
    index = 6;
  }
  return static_cast<std::uint8_t>(sign | index);
}

// An odd count rounds the byte count up: 5 codes take 3 bytes.
Fp4Array::Fp4Array(std::uint64_t n) : bytes(static_cast<std::size_t>(n / 2 + n % 2), 0), count(n) {}

void Fp4Array::set(std::uint64_t i, float value) {
  if (i >= count) return;
  const std::uint8_t code = fp4_encode(value);
  std::uint8_t& byte = bytes[i / 2];
  // The mask keeps the other nibble of the shared byte.
  if ((i & 1u) != 0) {
    byte = static_cast<std::uint8_t>((byte & 0x0Fu) | (code << 4));
  } else {
    byte = static_cast<std::uint8_t>((byte & 0xF0u) | code);
  }
}

}  // namespace vantorel
