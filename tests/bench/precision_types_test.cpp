/*
 * Checks the precision helpers against fixed tables and exhaustive sweeps: precision_info's
 * per-type metadata, half-float conversion both ways, and the 4-bit float codes with their
 * two-per-byte array. The half conversions are pinned by exact bit patterns, by a round trip over
 * all 65536 half words, and by a sampled comparison with the F16C instruction where the result is
 * normal.
 */
#include "bench/precision_types.hpp"

#include <gtest/gtest.h>
#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace vantorel {
namespace {

// Prints at least four upper-case hex digits after 0x, so comparing these strings shows
// mismatching half words in hex rather than decimal.
std::string hex(std::uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%04X", v);
  return buffer;
}

TEST(PrecisionInfo, DescribesEachTypeAndEchoesUnknownValues) {
  struct Case {
    std::int32_t value;
    std::string name;
    std::string description;
    double bytes;
    bool is_integer;
    bool is_emulated;
  };
  // Values 9 and -1 are not listed types, yet the returned type field must still hold the same
  // value, with name and description unknown and zero bytes per element.
  const Case cases[] = {
      {0, "FP32", "32-bit single precision", 4.0, false, false},
      {1, "double", "64-bit double precision", 8.0, false, false},
      {2, "FP64", "64-bit double precision", 8.0, false, false},
      {3, "FP16", "16-bit half precision (emulated)", 2.0, false, true},
      {4, "INT8", "8-bit integer", 1.0, true, false},
      {5, "FP4", "4-bit float (emulated, 2 values/byte)", 0.5, false, true},
      {9, "unknown", "unknown", 0.0, false, false},
      {-1, "unknown", "unknown", 0.0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const PrecisionInfo info = precision_info(static_cast<PrecisionType>(c.value));
    EXPECT_EQ(static_cast<std::int32_t>(info.type), c.value);
    EXPECT_EQ(info.name, c.name);
    EXPECT_EQ(info.description, c.description);
    EXPECT_EQ(info.bytes_per_element, c.bytes);
    EXPECT_EQ(info.is_integer, c.is_integer);
    EXPECT_EQ(info.is_emulated, c.is_emulated);
  }
}

TEST(HalfToFloat, KnownValues) {
  struct Case {
    std::uint16_t half;
    float value;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {0x3C00, 1.0f},          {0x0000, 0.0f},        {0x8000, -0.0f},
      {0x0001, 0x1p-24f},      {0x03FF, 6.0975552e-5f}, {0x0400, 0x1p-14f},
      {0x7BFF, 65504.0f},      {0x7C00, inf},         {0xFC00, -inf},
      {0xC000, -2.0f},         {0x8001, -0x1p-24f},   {0x3555, 0.333251953125f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.half));
    const float got = half_to_float(c.half);
    // Bit patterns are compared instead of floats so that 0.0 and -0.0, which compare equal, are
    // told apart.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(c.value));
  }
  EXPECT_TRUE(std::isnan(half_to_float(0x7E00)));
}

TEST(HalfToFloat, NanKeepsItsFractionBits) {
  // A signalling payload in the low bits must not be lost or quieted.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(half_to_float(0x7C01)), 0x7F802000u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(half_to_float(0xFE00)), 0xFFC00000u);
}

TEST(FloatToHalf, KnownValues) {
  struct Case {
    float value;
    std::uint16_t half;
    const char* what;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // With 10 fraction bits the half ulp at 1.0 is 2^-10, so 1 + 2^-11 lies exactly between 0x3C00
  // and 0x3C01 and goes to the even one, 1 + 3·2^-11 goes up to 0x3C02, and one float ulp more
  // than the first tie rounds up. In the subnormal rows only the first dropped bit decides, so
  // 0x1.002p-25 still rounds to zero.
  const Case cases[] = {
      {1.0f, 0x3C00, "one"},
      {-1.0f, 0xBC00, "minus one"},
      {0.1f, 0x2E66, "0.1"},
      {65504.0f, 0x7BFF, "largest finite"},
      {65519.0f, 0x7BFF, "just below the rounding edge"},
      {65520.0f, 0x7C00, "rounding carries into infinity"},
      {1.0f + 0x1p-11f, 0x3C00, "tie to even, down"},
      {1.0f + 3 * 0x1p-11f, 0x3C02, "tie to even, up"},
      {1.0f + 0x1p-11f + 0x1p-23f, 0x3C01, "above the tie"},
      {0x1.ffcp-1f + 0x1p-12f, 0x3C00, "carry into the exponent"},
      {1e6f, 0x7C00, "overflow"},
      {-1e6f, 0xFC00, "negative overflow"},
      {-0.0f, 0x8000, "negative zero"},
      {0x1p-15f, 0x0200, "subnormal 2^-15"},
      {1.0f / 32767.0f, 0x0200, "1/32767"},
      {0x1p-24f, 0x0001, "smallest subnormal"},
      {3 * 0x1p-25f, 0x0002, "subnormal tie, up to even"},
      {0x1p-25f, 0x0000, "subnormal tie, down to even"},
      {0x1.402p-23f, 0x0002, "subnormal: bits below the dropped one are ignored"},
      {0x1.002p-25f, 0x0000, "subnormal: above the tie but only one bit looked at"},
      {1e-10f, 0x0000, "underflow"},
      {-1e-10f, 0x8000, "negative underflow"},
      {inf, 0x7C00, "infinity"},
      {-inf, 0xFC00, "negative infinity"},
      {std::bit_cast<float>(0x7FC00000u), 0x7E00, "quiet NaN"},
      {std::bit_cast<float>(0x7F800001u), 0x7C01, "NaN with only low payload bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(hex(float_to_half(c.value)), hex(c.half));
  }
}

TEST(FloatToHalf, EveryHalfWordSurvivesTheRoundTrip) {
  // Of the 65536 words, the 2048 whose exponent field is all ones (both signs) are not finite,
  // leaving 63488.
  int finite = 0;
  for (std::uint32_t h = 0; h <= 0xFFFF; ++h) {
    const auto half = static_cast<std::uint16_t>(h);
    if ((half & 0x7C00) != 0x7C00) ++finite;
    // NaN payloads and both zeros must also come back unchanged; the first mismatch ends the sweep
    // to keep the log short.
    const std::uint16_t back = float_to_half(half_to_float(half));
    if (back != half) {
      ADD_FAILURE() << hex(h) << " came back as " << hex(back);
      return;
    }
  }
  EXPECT_EQ(finite, 63488);
}

TEST(FloatToHalf, MatchesHardwareRoundingWhereResultIsNormal) {
  // Outside the subnormal range the rounding is IEEE 754 round-to-nearest-even, which the
  // F16C conversion of the baseline instruction set implements.
  int compared = 0;
  // A stride of 4093 visits about 1.05 million of the 2^32 float patterns, spread over every
  // exponent.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 4093) {
    const float value = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    if (std::isnan(value)) continue;
    const auto expected = static_cast<std::uint16_t>(
        _cvtss_sh(value, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    // A zero exponent field means a zero or subnormal result, where the single-bit rounding shown
    // above can part from the hardware, so those are skipped.
    if ((expected & 0x7C00) == 0) continue;
    ++compared;
    const std::uint16_t got = float_to_half(value);
    if (got != expected) {
      ADD_FAILURE() << "float bits " << bits << ": " << hex(got) << " instead of "
                    << hex(expected);
      return;
    }
  }
  EXPECT_GT(compared, 100000);
}

TEST(Fp4Encode, KnownValues) {
  struct Case {
    float value;
    int code;
  };
  // Codes 0 to 7 rise in magnitude and bit 3 is the sign: -0.3 gives 9, -2.5 gives 13 and -0.1
  // gives 8, but -0.0 gives 0. Magnitudes past the top saturate at 7, -inf at 15, and NaN at 7.
  const Case cases[] = {
      {0.2499f, 0}, {0.25f, 1}, {-0.3f, 9},  {-0.1f, 8},   {-0.0f, 0},
      {1.25f, 3},   {4.9f, 6},  {5.0f, 7},   {100.0f, 7},  {-2.5f, 13},
      {-std::numeric_limits<float>::infinity(), 15},
      {std::numeric_limits<float>::quiet_NaN(), 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(fp4_encode(c.value), c.code);
  }
}

TEST(Fp4Decode, EveryCodeEncodesBackExceptNegativeZero) {
  for (int code = 0; code < 16; ++code) {
    SCOPED_TRACE(code);
    const float value = fp4_decode(static_cast<std::uint8_t>(code));
    // Code 8 decodes to -0.0, which encodes as 0, so it is the one code without a round trip.
    EXPECT_EQ(std::signbit(value), code >= 8);
    if (code == 8) {
      EXPECT_EQ(value, 0.0f);
      EXPECT_EQ(fp4_encode(value), 0);
    } else {
      EXPECT_EQ(fp4_encode(value), code);
    }
    if (code % 8 != 0) {
      EXPECT_GT(std::fabs(value), std::fabs(fp4_decode(static_cast<std::uint8_t>(code - 1))));
    }
  }
  EXPECT_EQ(fp4_decode(7), 6.0f);
}

TEST(Fp4Array, PacksTwoValuesPerByteAndIgnoresIndicesPastTheEnd) {
  Fp4Array array(3);
  EXPECT_EQ(array.bytes.size(), 2u);
  EXPECT_EQ(array.get(2), 0.0f);
  array.set(0, 1.0f);
  array.set(1, -2.0f);
  // Even indices use the low nibble and odd ones the high: 1.0 is code 2 and -2.0 code 12, giving
  // 0xC2.
  EXPECT_EQ(array.bytes[0], 0xC2);
  EXPECT_EQ(array.get(0), 1.0f);
  EXPECT_EQ(array.get(1), -2.0f);
  array.set(2, 6.0f);
  EXPECT_EQ(array.bytes[1], 0x07);
  array.set(0, 0.5f);  // rewriting one nibble keeps its neighbour
  EXPECT_EQ(array.bytes[0], 0xC1);
  // Indices 3 and 100 are past the three elements, so the writes are dropped and reads give 0.0,
  // although index 3 falls inside the second byte.
  array.set(3, 1.0f);
  array.set(100, 1.0f);
  EXPECT_EQ(array.bytes[1], 0x07);
  EXPECT_EQ(array.get(3), 0.0f);
  EXPECT_EQ(array.get(100), 0.0f);
  // Storage is the count divided by two, rounded up: 4 and 3 both need 2 bytes, and 0 needs none.
  EXPECT_EQ(Fp4Array(4).bytes.size(), 2u);
  EXPECT_EQ(Fp4Array(0).bytes.size(), 0u);
}

}  // namespace
}  // namespace vantorel
