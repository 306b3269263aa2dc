/*
 * Plain loops for the triad and the seven-point stencil over an nx*ny*nz grid, where i varies
 * fastest, then j, then k. The stencil writes only interior points and clamps its plane range away
 * from the first and last planes.
 */
#include "plain_loops.hpp"

namespace vantorel::microbench {

void plain_triad(float* dst, const float* a, const float* b, std::uint64_t count, float alpha,
                 float beta) {
  for (std::uint64_t i = 0; i < count; ++i) dst[i] = alpha * a[i] + beta * b[i];
}

void plain_stencil(float* dst, const float* src, std::uint64_t nx, std::uint64_t ny,
                   std::uint64_t nz, std::uint64_t k_begin, std::uint64_t k_end, float c0,
                   float c1) {
  const std::uint64_t plane = nx * ny;
  if (k_begin < 1) k_begin = 1;
  // The clamp keeps every neighbour index inside the grid. For example, nz = 10 with planes [0,
  // 100) runs planes 1 to 8.
  if (k_end > nz - 1) k_end = nz - 1;
  for (std::uint64_t k = k_begin; k < k_end; ++k)
    for (std::uint64_t j = 1; j + 1 < ny; ++j)
      for (std::uint64_t i = 1; i + 1 < nx; ++i) {
        const std::uint64_t c = k * plane + j * nx + i;
        dst[c] = (src[c - 1] + src[c + 1] + src[c - nx] + src[c + nx] + src[c - plane] +
                  src[c + plane]) *
                     c1 +
                 c0 * src[c];
      }
}

}  // namespace vantorel::microbench
