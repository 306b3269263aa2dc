#pragma once
#include <cstdint>

namespace vantorel {

// The kernels of the array modes, over caller-owned grids of nx x ny x nz elements stored
// plane by plane (element (i, j, k) at k * nx * ny + j * nx + i). FP4 grids hold two codes a
// byte (even element in the low nibble) and start every plane on a whole byte.
//
// Narrow types are stored compact and computed in float: FP16 words are converted with the
// F16C instructions (results rounded to nearest, ties to even), FP4 codes decoded by table
// and encoded with fp4_encode. INT8 is computed in 16-bit integers and clamped to
// [-128, 127] on store. Multiplies and adds stay separate, so every form gives the same
// result as a plain loop in the order documented here.

struct GridShape {
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  std::uint64_t nz = 0;
  std::uint64_t plane() const { return nx * ny; }
};

// Bytes of one FP4 plane: every plane starts on a byte.
inline std::uint64_t fp4_plane_bytes(const GridShape& g) { return (g.plane() + 1) / 2; }

// dst[i] = alpha * a[i] + beta * b[i] for the `count` elements at the pointers (for FP4, the
// count codes starting at the low nibble of the first byte; a high nibble past an odd count
// is kept). `stream` writes dst with non-temporal stores, for grids larger than the caches.
void mem_kernel_f32(float* dst, const float* a, const float* b, std::uint64_t count, float alpha,
                    float beta, bool stream);
void mem_kernel_f64(double* dst, const double* a, const double* b, std::uint64_t count,
                    double alpha, double beta, bool stream);
void mem_kernel_f16(std::uint16_t* dst, const std::uint16_t* a, const std::uint16_t* b,
                    std::uint64_t count, float alpha, float beta, bool stream);
void mem_kernel_i8(std::int8_t* dst, const std::int8_t* a, const std::int8_t* b,
                   std::uint64_t count, std::int16_t alpha, std::int16_t beta, bool stream);
void mem_kernel_fp4(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* b,
                    std::uint64_t count, float alpha, float beta);

// Seven-point stencil over the interior points of planes [k_begin, k_end) (planes 0 and
// nz - 1 and the outer rows and columns are boundary): with the six face neighbours summed
// as ((((x- + x+) + y-) + y+) + z-) + z+, dst = sum * c1 + c0 * centre. The boundary
// columns of the rows written are copied from src, so that whole rows are stored; the
// boundary holds the same values in both grids of a run, so this changes nothing. Rows are
// taken in blocks of `block_rows` that sweep the planes one after the other, so that the
// three planes of a block stay in cache.
struct StencilRange {
  GridShape grid;
  std::uint64_t k_begin = 0;
  std::uint64_t k_end = 0;
  std::uint64_t block_rows = 0;  // 0: whole planes
  bool stream = false;
};
void stencil_kernel_f32(float* dst, const float* src, const StencilRange& range, float c0,
                        float c1);
void stencil_kernel_f64(double* dst, const double* src, const StencilRange& range, double c0,
                        double c1);
void stencil_kernel_f16(std::uint16_t* dst, const std::uint16_t* src, const StencilRange& range,
                        float c0, float c1);
void stencil_kernel_i8(std::int8_t* dst, const std::int8_t* src, const StencilRange& range,
                       std::int16_t c0, std::int16_t c1);
// `scratch` holds 6 * nx floats: decoded source rows and one result row.
void stencil_kernel_fp4(std::uint8_t* dst, const std::uint8_t* src, const StencilRange& range,
                        float c0, float c1, float* scratch);

// Rows per block so that three planes' blocks (with their halo rows) take about half of
// `cache_bytes`; 0 (whole planes) when whole planes already fit. Pure.
std::uint64_t stencil_block_rows(const GridShape& grid, double bytes_per_element,
                                 std::uint64_t cache_bytes);

}  // namespace vantorel
