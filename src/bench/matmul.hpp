#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vantorel {

// Which form of the matrix kernels runs: the portable loops (--force-scalar), the
// AVX2/FMA baseline, or AVX-512 where the processor has it.
enum class MatmulLevel : std::int32_t { Scalar = 0, AVX2 = 1, AVX512 = 2 };
// "scalar", "avx2" or "avx512".
const char* matmul_level_name(MatmulLevel level);

// Packing buffers of one worker thread, sized once for n x n matrices and reused for every
// call on that thread. Allocation failure throws std::bad_alloc.
class MatmulWorkspace {
 public:
  // `narrow_types` false leaves out the n x n sums that only the INT8, FP16 and FP4 products
  // use (4 n^2 bytes); such a workspace serves the float and double products alone.
  explicit MatmulWorkspace(std::uint64_t n, bool narrow_types = true);
  std::uint64_t n() const { return n_; }

  // Internal buffers; their layout belongs to the kernels. Packed panels (pack_*), rows
  // converted before packing (rows_*), and the n x n sums of the narrow types, held as float
  // or int32 as the type needs (sums).
  std::vector<float> pack_a_f32, pack_b_f32, rows_f32;
  std::vector<double> pack_a_f64, pack_b_f64;
  std::vector<std::int16_t> pack_a_i16, pack_b_i16, rows_i16;
  std::unique_ptr<std::byte[]> sums;

  // Memory the next call will read, such as the next matrices of a batch (null: none). A call
  // prefetches it a little at a time between its micro-kernel calls, so that the next product
  // finds its operands in cache instead of waiting for memory while it packs them.
  struct Region {
    const void* data = nullptr;
    std::uint64_t bytes = 0;
  };
  Region next[3];

 private:
  std::uint64_t n_ = 0;
};

// C = A x B for one n x n matrix stored row by row (element (i, j) at i * n + j). The three
// matrices do not overlap. `ws` was made for this n.
void matmul_f32(const float* a, const float* b, float* c, std::uint64_t n, MatmulLevel level,
                MatmulWorkspace& ws);
void matmul_f64(const double* a, const double* b, double* c, std::uint64_t n, MatmulLevel level,
                MatmulWorkspace& ws);
// Products summed in 32-bit integers (wrapping), each result saturated to [-128, 127].
void matmul_i8(const std::int8_t* a, const std::int8_t* b, std::int8_t* c, std::uint64_t n,
               MatmulLevel level, MatmulWorkspace& ws);
// binary16 words: converted to float as they are read, sums in float, each result rounded
// to the nearest half (ties to even) as it is stored.
void matmul_f16(const std::uint16_t* a, const std::uint16_t* b, std::uint16_t* c, std::uint64_t n,
                MatmulLevel level, MatmulWorkspace& ws);
// E2M1 codes two to a byte, element i in byte i / 2 (even i in the low nibble), as Fp4Array
// stores them: decoded as they are read, sums in float, each result encoded as it is stored.
void matmul_fp4(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* c, std::uint64_t n,
                MatmulLevel level, MatmulWorkspace& ws);

}  // namespace vantorel
