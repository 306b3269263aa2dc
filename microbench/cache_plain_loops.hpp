#pragma once
#include <cstdint>

namespace vantorel::microbench {

// The cache mode's work as plain C++ loops, in a file built with -O3 and the program's own
// instruction set (x86-64-v3, no contraction into fused multiply-adds): the same kernel as the
// program, written the obvious way.
void plain_cache_triad(float* c, const float* a, const float* b, std::uint64_t count, float alpha,
                       float beta);
// `steps` loads, each from the address the one before it read.
const void* plain_chase(const void* p, std::uint64_t steps);

}  // namespace vantorel::microbench
