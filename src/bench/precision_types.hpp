#pragma once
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

PrecisionInfo precision_info(PrecisionType type);

float half_to_float(std::uint16_t half);
std::uint16_t float_to_half(float value);
std::uint8_t fp4_encode(float value);
float fp4_decode(std::uint8_t code);

// Packed E2M1 values, two per byte: even index in the low nibble.
struct Fp4Array {
  std::vector<std::uint8_t> bytes;
  std::uint64_t count = 0;

  Fp4Array() = default;
  explicit Fp4Array(std::uint64_t n);
  float get(std::uint64_t i) const;
  void set(std::uint64_t i, float value);
};

}  // namespace vantorel
