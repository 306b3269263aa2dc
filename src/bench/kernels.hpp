#pragma once
#include <cstdint>

#include "bench/precision_types.hpp"

namespace vantorel {

// Multiply-add passes: `passes` sweeps over full groups of the first `count` elements.
float madd_pass_f32(const float* a, const float* b, std::uint64_t count, std::uint64_t passes);
double madd_pass_f64(const double* a, const double* b, std::uint64_t count,
                     std::uint64_t passes);
float madd_pass_f16(const std::uint16_t* a, const std::uint16_t* b, std::uint64_t count,
                    std::uint64_t passes);
std::int64_t madd_pass_i8(const std::int8_t* a, const std::int8_t* b, std::uint64_t count,
                          std::uint64_t passes);
float madd_pass_fp4(const Fp4Array& a, const Fp4Array& b, std::uint64_t count,
                    std::uint64_t passes);

// Register-only multiply-add loops; each stores its accumulator sum into `result` and
// returns the operation count.
std::uint64_t compute_kernel(double* result, std::uint64_t iterations);  // scalar FP64, scored
std::uint64_t compute_kernel_f32_scalar(float* result, std::uint64_t iterations);
std::uint64_t compute_kernel_f32_sse(float* result, std::uint64_t iterations);
std::uint64_t compute_kernel_f32_avx(float* result, std::uint64_t iterations);
std::uint64_t compute_kernel_f32_avx2(float* result, std::uint64_t iterations);
std::uint64_t compute_kernel_f32_avx512(float* result, std::uint64_t iterations);

}  // namespace vantorel
