/*
 * Timed loops of floating-point multiply-adds that run entirely in registers, in scalar FP64,
 * scalar FP32, SSE, AVX and AVX2 forms. Each variant steps several independent accumulator chains
 * `iterations` times with acc = acc * mul + add. It then adds every lane of every chain into
 * *result, so the work has an observable outcome, and returns the operation count at two per lane
 * per step. The functions share no state and can be called in any order.
 */
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "bench/kernels.hpp"

// Each accumulator is an independent dependency chain that must stay in its own register.
// Loops count down so that the loop control is one fused subtract-and-branch, which stays
// off the floating-point ports the chains need.
// The empty asm statements hide the start values from the optimiser, which could otherwise
// fold a chain whose outcome it can prove, and pin each accumulator to a register.

namespace vantorel {

namespace {

// The "+x" constraint names a vector register as both input and output, so it works for scalar
// floats and doubles as well as for __m128 and __m256 values.
template <typename T>
inline void opaque(T& value) {
  asm volatile("" : "+x"(value));
}

// Applies the single-value barrier to each argument in turn, which lets a kernel hide all its
// accumulators in one call.
template <typename T, typename... Rest>
inline void opaque(T& value, Rest&... rest) {
  opaque(value);
  opaque(rest...);
}

// Stores the vector to an aligned array and adds the four lanes in order. It runs once per chain
// after the loop, so it is not part of the timed steady state.
float lane_sum(__m128 v) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, v);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

float lane_sum(__m256 v) {
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, v);
  float sum = 0.0f;
  for (float lane : lanes) sum += lane;
  return sum;
}

}  // namespace

// Scalar means one element per instruction: the SLP vectorizer would otherwise pack the
// eight chains into two vector registers and measure a vector instruction instead.
__attribute__((optimize("no-tree-slp-vectorize", "no-tree-loop-vectorize")))
std::uint64_t compute_kernel(double* result, std::uint64_t iterations) {
  const double mul = 1.0000001;
  const double add = 1e-7;
  // Each chain starts from a different value, so no two of them compute the same thing.
  double a0 = 1.0, a1 = 1.1, a2 = 1.2, a3 = 1.3, a4 = 1.4, a5 = 1.5, a6 = 1.6, a7 = 1.7;
  opaque(a0, a1, a2, a3, a4, a5, a6, a7);
  // The main loop takes whole blocks of eight steps. For example, iterations = 10 gives one block
  // here and two steps in the remainder loop below, so every chain takes exactly 10 steps.
  for (std::uint64_t block = iterations / 8; block != 0; --block) {
#pragma GCC unroll 8
    for (int step = 0; step < 8; ++step) {
      a0 = std::fma(a0, mul, add);
      a1 = std::fma(a1, mul, add);
      a2 = std::fma(a2, mul, add);
      a3 = std::fma(a3, mul, add);
      a4 = std::fma(a4, mul, add);
      a5 = std::fma(a5, mul, add);
      a6 = std::fma(a6, mul, add);
      a7 = std::fma(a7, mul, add);
    }
  }
  for (std::uint64_t rest = iterations % 8; rest != 0; --rest) {
    a0 = std::fma(a0, mul, add);
    a1 = std::fma(a1, mul, add);
    a2 = std::fma(a2, mul, add);
    a3 = std::fma(a3, mul, add);
    a4 = std::fma(a4, mul, add);
    a5 = std::fma(a5, mul, add);
    a6 = std::fma(a6, mul, add);
    a7 = std::fma(a7, mul, add);
  }
  *result = a0 + a1 + a2 + a3 + a4 + a5 + a6 + a7;
  // Eight chains of one element, two operations per fused step: iterations = 10 returns 160.
  return iterations * 8 * 2;
}

// Same structure as the FP64 kernel. std::fma on float arguments selects the float overload, so
// each step stays in single precision.
__attribute__((optimize("no-tree-slp-vectorize", "no-tree-loop-vectorize")))
std::uint64_t compute_kernel_f32_scalar(float* result, std::uint64_t iterations) {
  const float mul = 1.0000001f;
  const float add = 1e-7f;
  float a0 = 1.0f, a1 = 1.1f, a2 = 1.2f, a3 = 1.3f, a4 = 1.4f, a5 = 1.5f, a6 = 1.6f, a7 = 1.7f;
  opaque(a0, a1, a2, a3, a4, a5, a6, a7);
  for (std::uint64_t block = iterations / 8; block != 0; --block) {
#pragma GCC unroll 8
    for (int step = 0; step < 8; ++step) {
      a0 = std::fma(a0, mul, add);
      a1 = std::fma(a1, mul, add);
      a2 = std::fma(a2, mul, add);
      a3 = std::fma(a3, mul, add);
      a4 = std::fma(a4, mul, add);
      a5 = std::fma(a5, mul, add);
      a6 = std::fma(a6, mul, add);
      a7 = std::fma(a7, mul, add);
    }
  }
  for (std::uint64_t rest = iterations % 8; rest != 0; --rest) {
    a0 = std::fma(a0, mul, add);
    a1 = std::fma(a1, mul, add);
    a2 = std::fma(a2, mul, add);
    a3 = std::fma(a3, mul, add);
    a4 = std::fma(a4, mul, add);
    a5 = std::fma(a5, mul, add);
    a6 = std::fma(a6, mul, add);
    a7 = std::fma(a7, mul, add);
  }
  *result = a0 + a1 + a2 + a3 + a4 + a5 + a6 + a7;
  return iterations * 8 * 2;
}

std::uint64_t compute_kernel_f32_sse(float* result, std::uint64_t iterations) {
  const __m128 mul = _mm_set1_ps(1.0000001f);
  const __m128 add = _mm_set1_ps(1e-7f);
  __m128 a0 = _mm_set1_ps(1.0f), a1 = _mm_set1_ps(1.1f), a2 = _mm_set1_ps(1.2f),
         a3 = _mm_set1_ps(1.3f);
  opaque(a0, a1, a2, a3);
  for (std::uint64_t i = iterations; i != 0; --i) {
    // SSE and AVX have no fused multiply-add, so each step is a separate multiply and add with two
    // roundings. It is still counted as two operations.
    a0 = _mm_add_ps(_mm_mul_ps(a0, mul), add);
    a1 = _mm_add_ps(_mm_mul_ps(a1, mul), add);
    a2 = _mm_add_ps(_mm_mul_ps(a2, mul), add);
    a3 = _mm_add_ps(_mm_mul_ps(a3, mul), add);
  }
  *result = lane_sum(a0) + lane_sum(a1) + lane_sum(a2) + lane_sum(a3);
  // Four registers of four lanes at two operations each give 32 operations per iteration.
  return iterations * 4 * 4 * 2;
}

std::uint64_t compute_kernel_f32_avx(float* result, std::uint64_t iterations) {
  const __m256 mul = _mm256_set1_ps(1.0000001f);
  const __m256 add = _mm256_set1_ps(1e-7f);
  __m256 a0 = _mm256_set1_ps(1.0f), a1 = _mm256_set1_ps(1.1f), a2 = _mm256_set1_ps(1.2f),
         a3 = _mm256_set1_ps(1.3f);
  opaque(a0, a1, a2, a3);
  for (std::uint64_t i = iterations; i != 0; --i) {
    a0 = _mm256_add_ps(_mm256_mul_ps(a0, mul), add);
    a1 = _mm256_add_ps(_mm256_mul_ps(a1, mul), add);
    a2 = _mm256_add_ps(_mm256_mul_ps(a2, mul), add);
    a3 = _mm256_add_ps(_mm256_mul_ps(a3, mul), add);
  }
  *result = lane_sum(a0) + lane_sum(a1) + lane_sum(a2) + lane_sum(a3);
  // Four registers of eight lanes give 64 operations per iteration.
  return iterations * 4 * 8 * 2;
}

// This kernel uses eight chains instead of four, giving more independent fused operations in
// flight for each step of the loop.
std::uint64_t compute_kernel_f32_avx2(float* result, std::uint64_t iterations) {
  const __m256 mul = _mm256_set1_ps(1.0000001f);
  const __m256 add = _mm256_set1_ps(1e-7f);
  __m256 a0 = _mm256_set1_ps(1.0f), a1 = _mm256_set1_ps(1.1f), a2 = _mm256_set1_ps(1.2f),
         a3 = _mm256_set1_ps(1.3f), a4 = _mm256_set1_ps(1.4f), a5 = _mm256_set1_ps(1.5f),
         a6 = _mm256_set1_ps(1.6f), a7 = _mm256_set1_ps(1.7f);
  opaque(a0, a1, a2, a3, a4, a5, a6, a7);
  for (std::uint64_t i = iterations; i != 0; --i) {
    a0 = _mm256_fmadd_ps(a0, mul, add);
    a1 = _mm256_fmadd_ps(a1, mul, add);
    a2 = _mm256_fmadd_ps(a2, mul, add);
    a3 = _mm256_fmadd_ps(a3, mul, add);
    a4 = _mm256_fmadd_ps(a4, mul, add);
    a5 = _mm256_fmadd_ps(a5, mul, add);
    a6 = _mm256_fmadd_ps(a6, mul, add);
    a7 = _mm256_fmadd_ps(a7, mul, add);
  }
  *result = lane_sum(a0) + lane_sum(a1) + lane_sum(a2) + lane_sum(a3) + lane_sum(a4) +
            lane_sum(a5) + lane_sum(a6) + lane_sum(a7);
  // Eight registers of eight lanes at two operations each give 128 operations per iteration.
  return iterations * 8 * 8 * 2;
}

}  // namespace vantorel
