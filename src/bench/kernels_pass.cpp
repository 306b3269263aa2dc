#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "bench/kernels.hpp"

// The vector kernels use 128-bit intrinsics on purpose: their width is part of what the
// element-type comparison measures. Multiplies and adds stay separate because the library
// is built without floating-point contraction.

namespace vantorel {

namespace {

float lane_sum(__m128 v) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, v);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

double lane_sum(__m128d v) {
  alignas(16) double lanes[2];
  _mm_store_pd(lanes, v);
  return lanes[0] + lanes[1];
}

std::int64_t lane_sum(__m128i v) {
  alignas(16) std::int64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(lanes[0]) +
                                   static_cast<std::uint64_t>(lanes[1]));
}

struct Fp4Pair {
  float lo;
  float hi;
};

inline Fp4Pair fp4_byte(std::uint8_t byte) {
  return {fp4_decode(byte), fp4_decode(static_cast<std::uint8_t>(byte >> 4))};
}

}  // namespace

float madd_pass_f32(const float* a, const float* b, std::uint64_t count, std::uint64_t passes) {
  const __m128 half = _mm_set1_ps(0.5f);
  __m128 acc0 = _mm_setzero_ps();
  __m128 acc1 = _mm_setzero_ps();
  const std::uint64_t groups = count / 8;
  for (std::uint64_t p = 0; p < passes; ++p) {
    for (std::uint64_t g = 0; g < groups; ++g) {
      const std::uint64_t k = g * 8;
      const __m128 x0 = _mm_mul_ps(_mm_loadu_ps(a + k), _mm_loadu_ps(b + k));
      const __m128 x1 = _mm_mul_ps(_mm_loadu_ps(a + k + 4), _mm_loadu_ps(b + k + 4));
      acc0 = _mm_add_ps(acc0, _mm_add_ps(x0, half));
      acc1 = _mm_add_ps(acc1, _mm_add_ps(x1, half));
    }
  }
  return lane_sum(acc0) + lane_sum(acc1);
}

double madd_pass_f64(const double* a, const double* b, std::uint64_t count,
                     std::uint64_t passes) {
  const __m128d half = _mm_set1_pd(0.5);
  __m128d acc0 = _mm_setzero_pd();
  __m128d acc1 = _mm_setzero_pd();
  const std::uint64_t groups = count / 4;
  for (std::uint64_t p = 0; p < passes; ++p) {
    for (std::uint64_t g = 0; g < groups; ++g) {
      const std::uint64_t k = g * 4;
      const __m128d x0 = _mm_mul_pd(_mm_loadu_pd(a + k), _mm_loadu_pd(b + k));
      const __m128d x1 = _mm_mul_pd(_mm_loadu_pd(a + k + 2), _mm_loadu_pd(b + k + 2));
      acc0 = _mm_add_pd(acc0, _mm_add_pd(x0, half));
      acc1 = _mm_add_pd(acc1, _mm_add_pd(x1, half));
    }
  }
  return lane_sum(acc0) + lane_sum(acc1);
}

// The converted types are measured as scalar code; without this the compiler may pack the
// four accumulators into one vector and the conversions with them.
__attribute__((optimize("no-tree-slp-vectorize", "no-tree-loop-vectorize")))
float madd_pass_f16(const std::uint16_t* a, const std::uint16_t* b, std::uint64_t count,
                    std::uint64_t passes) {
  float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const std::uint64_t groups = count / 4;
  for (std::uint64_t p = 0; p < passes; ++p) {
    for (std::uint64_t g = 0; g < groups; ++g) {
      const std::uint64_t k = g * 4;
      for (int j = 0; j < 4; ++j) {
        // F16C's conversion is exact, as half_to_float is, in one instruction.
        const float x = _cvtsh_ss(a[k + j]) * _cvtsh_ss(b[k + j]);
        acc[j] = acc[j] + (x + 0.5f);
      }
    }
  }
  return acc[0] + acc[1] + acc[2] + acc[3];
}

std::int64_t madd_pass_i8(const std::int8_t* a, const std::int8_t* b, std::uint64_t count,
                          std::uint64_t passes) {
  // Each 64-bit lane multiplies the sign-extended 32-bit value in its low half, which holds
  // one byte widened, so the product is the full 64-bit one. Four bytes are widened at once
  // and the odd positions shifted down, which keeps the shuffle port out of the way; the
  // pairs of positions per accumulator are (k, k+2), (k+1, k+3), (k+4, k+6), (k+5, k+7),
  // and wrapping integer sums do not depend on that grouping.
  const __m128i one = _mm_set1_epi64x(1);
  __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                    _mm_setzero_si128()};
  const std::uint64_t groups = count / 8;
  for (std::uint64_t p = 0; p < passes; ++p) {
    for (std::uint64_t g = 0; g < groups; ++g) {
      const std::uint64_t k = g * 8;
      std::int32_t a_lo, a_hi, b_lo, b_hi;
      std::memcpy(&a_lo, a + k, 4);
      std::memcpy(&a_hi, a + k + 4, 4);
      std::memcpy(&b_lo, b + k, 4);
      std::memcpy(&b_hi, b + k + 4, 4);
      const __m128i va_lo = _mm_cvtepi8_epi32(_mm_cvtsi32_si128(a_lo));
      const __m128i va_hi = _mm_cvtepi8_epi32(_mm_cvtsi32_si128(a_hi));
      const __m128i vb_lo = _mm_cvtepi8_epi32(_mm_cvtsi32_si128(b_lo));
      const __m128i vb_hi = _mm_cvtepi8_epi32(_mm_cvtsi32_si128(b_hi));
      const __m128i p0 = _mm_mul_epi32(va_lo, vb_lo);
      const __m128i p1 = _mm_mul_epi32(_mm_srli_epi64(va_lo, 32), _mm_srli_epi64(vb_lo, 32));
      const __m128i p2 = _mm_mul_epi32(va_hi, vb_hi);
      const __m128i p3 = _mm_mul_epi32(_mm_srli_epi64(va_hi, 32), _mm_srli_epi64(vb_hi, 32));
      acc[0] = _mm_add_epi64(acc[0], _mm_add_epi64(p0, one));
      acc[1] = _mm_add_epi64(acc[1], _mm_add_epi64(p1, one));
      acc[2] = _mm_add_epi64(acc[2], _mm_add_epi64(p2, one));
      acc[3] = _mm_add_epi64(acc[3], _mm_add_epi64(p3, one));
    }
  }
  const __m128i total =
      _mm_add_epi64(_mm_add_epi64(acc[0], acc[1]), _mm_add_epi64(acc[2], acc[3]));
  return lane_sum(total);
}

__attribute__((optimize("no-tree-slp-vectorize", "no-tree-loop-vectorize")))
float madd_pass_fp4(const Fp4Array& a, const Fp4Array& b, std::uint64_t count,
                    std::uint64_t passes) {
  float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const std::uint64_t groups = count / 4;
  // Groups that lie inside both arrays read their bytes directly; the rest (when the caller
  // asks for more elements than an array holds) go through the bounds-checked get().
  const std::uint64_t stored = a.count < b.count ? a.count : b.count;
  const std::uint64_t direct_groups = groups < stored / 4 ? groups : stored / 4;
  const std::uint8_t* pa = a.bytes.data();
  const std::uint8_t* pb = b.bytes.data();
  for (std::uint64_t p = 0; p < passes; ++p) {
    for (std::uint64_t g = 0; g < direct_groups; ++g) {
      const std::uint64_t byte = g * 2;
      const Fp4Pair a01 = fp4_byte(pa[byte]);
      const Fp4Pair a23 = fp4_byte(pa[byte + 1]);
      const Fp4Pair b01 = fp4_byte(pb[byte]);
      const Fp4Pair b23 = fp4_byte(pb[byte + 1]);
      acc[0] = acc[0] + (a01.lo * b01.lo + 0.5f);
      acc[1] = acc[1] + (a01.hi * b01.hi + 0.5f);
      acc[2] = acc[2] + (a23.lo * b23.lo + 0.5f);
      acc[3] = acc[3] + (a23.hi * b23.hi + 0.5f);
    }
    for (std::uint64_t g = direct_groups; g < groups; ++g) {
      const std::uint64_t k = g * 4;
      for (std::uint64_t j = 0; j < 4; ++j) {
        acc[j] = acc[j] + (a.get(k + j) * b.get(k + j) + 0.5f);
      }
    }
  }
  return acc[0] + acc[1] + acc[2] + acc[3];
}

}  // namespace vantorel
