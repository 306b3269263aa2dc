/*
 * Reference loops the cache harness times against the program's own kernels: a scaled triad and a
 * serial pointer chase.
 */
#include "cache_plain_loops.hpp"

namespace vantorel::microbench {

void plain_cache_triad(float* c, const float* a, const float* b, std::uint64_t count, float alpha,
                       float beta) {
  for (std::uint64_t i = 0; i < count; ++i) c[i] = alpha * a[i] + beta * b[i];
}

const void* plain_chase(const void* p, std::uint64_t steps) {
  // Each load needs the address the one before it returned, so loads cannot overlap.
  for (std::uint64_t i = 0; i < steps; ++i) p = *static_cast<const void* const*>(p);
  return p;
}

}  // namespace vantorel::microbench
