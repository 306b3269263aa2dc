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

// Tiles: 28 of the 32 zmm registers accumulate (14 rows x 2 vectors), 12 of the 16 ymm in the
// AVX2 form (6 x 2); each loaded B vector then feeds 14 or 6 FMAs, so loads never hold back
// the two FMA pipes, and the 4-cycle FMA latency is covered many times over. Blocks: kc = 256
// keeps the B panel (nr x kc: 32 KB for the AVX-512 float and double tiles, 16 KB or less for
// the others) in a 48 KB L1 while every A panel of the row block passes it; mc keeps the A
// block (mc x kc, 280 KB at most) in a 1 MB L2 across all column panels; nc bounds the B block
// (kc x nc, 4 MB at most) by the L3.
inline constexpr MatmulShape kMatmulShapeF32Avx512{14, 32, 1, 256, 280, 4096};
inline constexpr MatmulShape kMatmulShapeF64Avx512{14, 16, 1, 256, 140, 2048};
inline constexpr MatmulShape kMatmulShapeI16Avx512{14, 32, 2, 256, 280, 4096};
inline constexpr MatmulShape kMatmulShapeF32Avx2{6, 16, 1, 256, 192, 4096};
inline constexpr MatmulShape kMatmulShapeF64Avx2{6, 8, 1, 256, 96, 2048};
inline constexpr MatmulShape kMatmulShapeI16Avx2{6, 16, 2, 256, 192, 4096};
inline constexpr MatmulShape kMatmulShapeScalar{4, 4, 1, 256, 128, 1024};
inline constexpr MatmulShape kMatmulShapeI16Scalar{4, 4, 2, 256, 128, 1024};

// The micro-kernels: C tile (mr x nr, rows `ldc` apart) = or += the product of one packed A
// panel and one packed B panel over `groups` groups of `kp` k values. B panels are 64-byte
// aligned; A panels and `c` need not be. With `prefetch` not null, the kernel also asks for
// the `groups` cache lines from there into L2, one per group, so that memory the caller needs
// next arrives spread over the product instead of in a burst.
alignas(64) inline constexpr char kMatmulNoPrefetch[64] = {};
void matmul_kernel_f32_avx512(std::uint64_t groups, const float* a, const float* b, float* c,
                              std::uint64_t ldc, bool accumulate, const char* prefetch);
void matmul_kernel_f64_avx512(std::uint64_t groups, const double* a, const double* b, double* c,
                              std::uint64_t ldc, bool accumulate, const char* prefetch);
void matmul_kernel_i16_avx512(std::uint64_t groups, const std::int16_t* a, const std::int16_t* b,
                              std::int32_t* c, std::uint64_t ldc, bool accumulate,
                              const char* prefetch);

}  // namespace vantorel
