#pragma once
#include <cstdint>

// Shared by the matrix kernel files only; the public interface is bench/matmul.hpp.

namespace vantorel {

// Register tile and cache blocks of one micro-kernel. Packed panels hold `mr` rows of A or
// `nr` columns of B; `kp` consecutive k values of one row or column sit side by side (two
// for the int16 pair products, one otherwise). `kc`, `mc`, `nc` are the largest k, row and
// column blocks, multiples of `kp`, `mr` and `nr`.
struct MatmulShape {
  std::uint64_t mr, nr, kp, kc, mc, nc;
};

// C tile (mr x nr, rows `ldc` apart) = or += the product of one packed A panel and one packed
// B panel over `groups` groups of `kp` k values. Panels are 64-byte aligned, zero past the
// matrix edge; `c` need not be aligned.
using MatmulKernelF32 = void (*)(std::uint64_t groups, const float* a, const float* b, float* c,
                                 std::uint64_t ldc, bool accumulate);
using MatmulKernelF64 = void (*)(std::uint64_t groups, const double* a, const double* b, double* c,
                                 std::uint64_t ldc, bool accumulate);
using MatmulKernelI16 = void (*)(std::uint64_t groups, const std::int16_t* a, const std::int16_t* b,
                                 std::int32_t* c, std::uint64_t ldc, bool accumulate);

// Blocks: the B panel (nr x kc, 32 KB) stays in the 48 KB L1 while every A panel of the row
// block passes it; the A block (mc x kc, about 280 KB) stays in the 1 MB L2 for all the
// column panels of a B block; the B block (kc x nc, 4 MB at most) in L3. Tiles: 28 of the 32
// zmm registers accumulate (14 x 2 vectors), 12 of the 16 ymm registers in the AVX2 form
// (6 x 2), so each loaded B vector feeds 14 or 6 FMAs and the loads never limit the two FMA
// pipes. The int16 pair tile packs k two by two, so the same bytes of B cover twice the k.
inline constexpr MatmulShape kMatmulShapeF32Avx512{14, 32, 1, 256, 280, 4096};
inline constexpr MatmulShape kMatmulShapeF64Avx512{14, 16, 1, 256, 140, 2048};
inline constexpr MatmulShape kMatmulShapeI16Avx512{14, 32, 2, 256, 280, 4096};
inline constexpr MatmulShape kMatmulShapeF32Avx2{6, 16, 1, 256, 192, 4096};
inline constexpr MatmulShape kMatmulShapeF64Avx2{6, 8, 1, 256, 96, 2048};
inline constexpr MatmulShape kMatmulShapeI16Avx2{6, 16, 2, 256, 192, 4096};
inline constexpr MatmulShape kMatmulShapeScalar{4, 4, 1, 256, 128, 1024};
inline constexpr MatmulShape kMatmulShapeI16Scalar{4, 4, 2, 256, 128, 1024};

void matmul_kernel_f32_avx512(std::uint64_t groups, const float* a, const float* b, float* c,
                              std::uint64_t ldc, bool accumulate);
void matmul_kernel_f64_avx512(std::uint64_t groups, const double* a, const double* b, double* c,
                              std::uint64_t ldc, bool accumulate);
void matmul_kernel_i16_avx512(std::uint64_t groups, const std::int16_t* a, const std::int16_t* b,
                              std::int32_t* c, std::uint64_t ldc, bool accumulate);

}  // namespace vantorel
