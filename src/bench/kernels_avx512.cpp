#include <immintrin.h>

#include <cstdint>

#include "bench/kernels.hpp"

// This file alone is compiled for AVX-512; nothing here may run unless detection found it.

namespace vantorel {

namespace {

inline void opaque(__m512& value) { asm volatile("" : "+v"(value)); }

float lane_sum(__m512 v) {
  alignas(64) float lanes[16];
  _mm512_store_ps(lanes, v);
  float sum = 0.0f;
  for (float lane : lanes) sum += lane;
  return sum;
}

}  // namespace

std::uint64_t compute_kernel_f32_avx512(float* result, std::uint64_t iterations) {
  const __m512 mul = _mm512_set1_ps(1.0000001f);
  const __m512 add = _mm512_set1_ps(1e-7f);
  __m512 acc[16] = {
      _mm512_set1_ps(1.0f), _mm512_set1_ps(1.1f), _mm512_set1_ps(1.2f), _mm512_set1_ps(1.3f),
      _mm512_set1_ps(1.4f), _mm512_set1_ps(1.5f), _mm512_set1_ps(1.6f), _mm512_set1_ps(1.7f),
      _mm512_set1_ps(1.8f), _mm512_set1_ps(1.9f), _mm512_set1_ps(2.0f), _mm512_set1_ps(2.1f),
      _mm512_set1_ps(2.2f), _mm512_set1_ps(2.3f), _mm512_set1_ps(2.4f), _mm512_set1_ps(2.5f)};
  for (__m512& a : acc) opaque(a);
  // Counting down keeps the loop control to one fused subtract-and-branch off the FMA ports.
  for (std::uint64_t i = iterations; i != 0; --i) {
    for (__m512& a : acc) a = _mm512_fmadd_ps(a, mul, add);
  }
  float sum = 0.0f;
  for (const __m512& a : acc) sum += lane_sum(a);
  *result = sum;
  return iterations * 16 * 16 * 2;
}

}  // namespace vantorel
