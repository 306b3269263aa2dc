/*
 * Three AVX-512 kernels each compute one tile of C with kRows rows from packed panels of A and B.
 * For every k group, one value (or int16 pair) of A per row is broadcast and multiplied against
 * two aligned vectors of B, and the sums stay in registers. After the k loop, each row is added to
 * the existing C when accumulate is set, then stored with unaligned stores. prefetch_tile warms
 * the rows of C before the loop starts. The optional prefetch stream moves forward 64 bytes per
 * group.
 */
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "bench/matmul_internal.hpp"

// This file alone is compiled for AVX-512; nothing here may run unless detection found it.

namespace vantorel {

namespace {

constexpr int kRows = static_cast<int>(kMatmulShapeF32Avx512.mr);
// These asserts let one kRows serve all three kernels, and they fix each tile's width at two
// 512-bit vectors. For f32 that is 2×16 columns, for f64 2×8, and for i16 2×16 int32 outputs, with
// k packed in pairs.
static_assert(kMatmulShapeF32Avx512.nr == 32 && kMatmulShapeF64Avx512.mr == kRows &&
              kMatmulShapeF64Avx512.nr == 16 && kMatmulShapeI16Avx512.mr == kRows &&
              kMatmulShapeI16Avx512.nr == 32 && kMatmulShapeI16Avx512.kp == 2);

// The tile's rows are fetched while the k loop runs, so the final loads of C do not miss.
template <typename T>
inline void prefetch_tile(const T* c, std::uint64_t ldc) {
  for (int i = 0; i < kRows; ++i) {
    const char* row = reinterpret_cast<const char*>(c + static_cast<std::uint64_t>(i) * ldc);
    _mm_prefetch(row, _MM_HINT_T0);
    // A tile row is 128 bytes in every kernel (32 floats, 16 doubles or 32 int32), so the second
    // prefetch covers the following 64 bytes.
    _mm_prefetch(row + 64, _MM_HINT_T0);
  }
}

}  // namespace

void matmul_kernel_f32_avx512(std::uint64_t groups, const float* a, const float* b, float* c,
                              std::uint64_t ldc, bool accumulate, const char* prefetch) {
  __m512 acc0[kRows], acc1[kRows];
  for (int i = 0; i < kRows; ++i) acc0[i] = acc1[i] = _mm512_setzero_ps();
  prefetch_tile(c, ldc);
  // Without a stream, pf stays on kMatmulNoPrefetch with a step of 0, so the loop issues the same
  // prefetch each time and needs no branch.
  const char* pf = prefetch != nullptr ? prefetch : kMatmulNoPrefetch;
  const std::uint64_t pf_step = prefetch != nullptr ? 64 : 0;
  // B moves by 32 floats (128 bytes) per group. The aligned loads need every B group on a 64-byte
  // boundary.
  for (std::uint64_t k = 0; k < groups; ++k, a += kRows, b += 32) {
    _mm_prefetch(pf, _MM_HINT_T1);
    pf += pf_step;
    const __m512 b0 = _mm512_load_ps(b);
    const __m512 b1 = _mm512_load_ps(b + 16);
#pragma GCC unroll 14
    for (int i = 0; i < kRows; ++i) {
      const __m512 ai = _mm512_set1_ps(a[i]);
      acc0[i] = _mm512_fmadd_ps(ai, b0, acc0[i]);
      acc1[i] = _mm512_fmadd_ps(ai, b1, acc1[i]);
    }
  }
#pragma GCC unroll 14
  for (int i = 0; i < kRows; ++i) {
    float* row = c + static_cast<std::uint64_t>(i) * ldc;
    // When accumulate is false, C is overwritten. With zero groups the kernel stores zeros, or
    // leaves C as it was when accumulating.
    if (accumulate) {
      acc0[i] = _mm512_add_ps(acc0[i], _mm512_loadu_ps(row));
      acc1[i] = _mm512_add_ps(acc1[i], _mm512_loadu_ps(row + 16));
    }
    _mm512_storeu_ps(row, acc0[i]);
    _mm512_storeu_ps(row + 16, acc1[i]);
  }
}

void matmul_kernel_f64_avx512(std::uint64_t groups, const double* a, const double* b, double* c,
                              std::uint64_t ldc, bool accumulate, const char* prefetch) {
  __m512d acc0[kRows], acc1[kRows];
  for (int i = 0; i < kRows; ++i) acc0[i] = acc1[i] = _mm512_setzero_pd();
  prefetch_tile(c, ldc);
  const char* pf = prefetch != nullptr ? prefetch : kMatmulNoPrefetch;
  const std::uint64_t pf_step = prefetch != nullptr ? 64 : 0;
  // B moves by 16 doubles, again two aligned 512-bit vectors per group.
  for (std::uint64_t k = 0; k < groups; ++k, a += kRows, b += 16) {
    _mm_prefetch(pf, _MM_HINT_T1);
    pf += pf_step;
    const __m512d b0 = _mm512_load_pd(b);
    const __m512d b1 = _mm512_load_pd(b + 8);
#pragma GCC unroll 14
    for (int i = 0; i < kRows; ++i) {
      const __m512d ai = _mm512_set1_pd(a[i]);
      acc0[i] = _mm512_fmadd_pd(ai, b0, acc0[i]);
      acc1[i] = _mm512_fmadd_pd(ai, b1, acc1[i]);
    }
  }
#pragma GCC unroll 14
  for (int i = 0; i < kRows; ++i) {
    double* row = c + static_cast<std::uint64_t>(i) * ldc;
    if (accumulate) {
      acc0[i] = _mm512_add_pd(acc0[i], _mm512_loadu_pd(row));
      acc1[i] = _mm512_add_pd(acc1[i], _mm512_loadu_pd(row + 8));
    }
    _mm512_storeu_pd(row, acc0[i]);
    _mm512_storeu_pd(row + 8, acc1[i]);
  }
}

// Each 32-bit lane of B holds the values of two consecutive k of one column, and the broadcast
// pair of A the same two k of one row: one madd gives both products summed.
void matmul_kernel_i16_avx512(std::uint64_t groups, const std::int16_t* a, const std::int16_t* b,
                              std::int32_t* c, std::uint64_t ldc, bool accumulate,
                              const char* prefetch) {
  __m512i acc0[kRows], acc1[kRows];
  for (int i = 0; i < kRows; ++i) acc0[i] = acc1[i] = _mm512_setzero_si512();
  prefetch_tile(c, ldc);
  const char* pf = prefetch != nullptr ? prefetch : kMatmulNoPrefetch;
  const std::uint64_t pf_step = prefetch != nullptr ? 64 : 0;
  // A moves by one int16 pair per row, and B moves by 64 int16 values, which fill 32 int32 lanes.
  for (std::uint64_t k = 0; k < groups; ++k, a += 2 * kRows, b += 64) {
    _mm_prefetch(pf, _MM_HINT_T1);
    pf += pf_step;
    const __m512i b0 = _mm512_load_si512(b);
    const __m512i b1 = _mm512_load_si512(b + 32);
#pragma GCC unroll 14
    for (int i = 0; i < kRows; ++i) {
      std::int32_t pair;
      // memcpy reads the pair as one int32 without breaking aliasing rules. On x86 the even k
      // lands in the low half.
      std::memcpy(&pair, a + 2 * i, sizeof(pair));
      const __m512i ai = _mm512_set1_epi32(pair);
      // madd multiplies the int16 halves and adds the two products into an int32. For example, A
      // (3,-2) against B (5,4) gives 15-8=7. The following add wraps modulo 2^32.
      acc0[i] = _mm512_add_epi32(acc0[i], _mm512_madd_epi16(ai, b0));
      acc1[i] = _mm512_add_epi32(acc1[i], _mm512_madd_epi16(ai, b1));
    }
  }
#pragma GCC unroll 14
  for (int i = 0; i < kRows; ++i) {
    std::int32_t* row = c + static_cast<std::uint64_t>(i) * ldc;
    if (accumulate) {
      acc0[i] = _mm512_add_epi32(acc0[i], _mm512_loadu_si512(row));
      acc1[i] = _mm512_add_epi32(acc1[i], _mm512_loadu_si512(row + 16));
    }
    _mm512_storeu_si512(row, acc0[i]);
    _mm512_storeu_si512(row + 16, acc1[i]);
  }
}

}  // namespace vantorel
