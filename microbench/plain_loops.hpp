#pragma once
#include <cstdint>

namespace vantorel::microbench {

// The work of the array modes as a plain C++ loop, in a file built with -O3 -march=native
// and nothing else: what a compiler makes of the obvious code, to hold the kernels against.
void plain_triad(float* dst, const float* a, const float* b, std::uint64_t count, float alpha,
                 float beta);
// Seven-point update of the interior points of planes [k_begin, k_end).
void plain_stencil(float* dst, const float* src, std::uint64_t nx, std::uint64_t ny,
                   std::uint64_t nz, std::uint64_t k_begin, std::uint64_t k_end, float c0,
                   float c1);

}  // namespace vantorel::microbench
