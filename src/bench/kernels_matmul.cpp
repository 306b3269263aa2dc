#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "bench/matmul.hpp"
#include "bench/matmul_internal.hpp"
#include "bench/precision_types.hpp"

namespace vantorel {

namespace {

constexpr std::uint64_t kAlignment = 64;

// Indexed by MatmulLevel.
constexpr MatmulShape kShapesF32[] = {kMatmulShapeScalar, kMatmulShapeF32Avx2,
                                      kMatmulShapeF32Avx512};
constexpr MatmulShape kShapesF64[] = {kMatmulShapeScalar, kMatmulShapeF64Avx2,
                                      kMatmulShapeF64Avx512};
constexpr MatmulShape kShapesI16[] = {kMatmulShapeI16Scalar, kMatmulShapeI16Avx2,
                                      kMatmulShapeI16Avx512};

std::uint64_t round_up(std::uint64_t value, std::uint64_t step) {
  return (value + step - 1) / step * step;
}

// Equal blocks rather than full blocks and a thin remainder: a thin k block would run the
// micro-kernel with too few iterations to pay for loading and storing its tile.
std::uint64_t block_step(std::uint64_t n, std::uint64_t limit, std::uint64_t unit) {
  const std::uint64_t blocks = (n + limit - 1) / limit;
  return round_up((n + blocks - 1) / blocks, unit);
}

struct BufferSizes {
  std::uint64_t pack_a = 0, pack_b = 0, rows = 0;
};

template <std::size_t count>
BufferSizes buffer_sizes(std::uint64_t n, const MatmulShape (&shapes)[count]) {
  BufferSizes sizes;
  for (const MatmulShape& s : shapes) {
    const std::uint64_t kc = round_up(std::min(n, s.kc), s.kp);
    const std::uint64_t mc = round_up(std::min(n, s.mc), s.mr);
    const std::uint64_t nc = round_up(std::min(n, s.nc), s.nr);
    sizes.pack_a = std::max(sizes.pack_a, mc * kc);
    sizes.pack_b = std::max(sizes.pack_b, kc * nc);
    // Converted rows: s.mr rows of A, or s.kp rows of B.
    sizes.rows = std::max({sizes.rows, s.mr * kc, s.kp * nc});
  }
  return sizes;
}

// Room for the 64-byte alignment that aligned() applies.
template <typename T>
std::vector<T> padded_buffer(std::uint64_t count) {
  return std::vector<T>(static_cast<std::size_t>(count + kAlignment / sizeof(T)));
}

template <typename T>
T* aligned(std::vector<T>& buffer) {
  const auto address = reinterpret_cast<std::uintptr_t>(buffer.data());
  return reinterpret_cast<T*>(round_up(address, kAlignment));
}

// A new std::byte array provides storage in which the float or int32 sums come to exist as
// they are written; one call uses one type.
template <typename T>
T* aligned_sums(MatmulWorkspace& ws) {
  const auto address = reinterpret_cast<std::uintptr_t>(ws.sums.get());
  return reinterpret_cast<T*>(round_up(address, kAlignment));
}

// ---- Conversions of source elements to packed ones -------------------------------------------
// Each converts `count` consecutive elements, starting at element `first` of the matrix.

// Kept scalar: these belong to the --force-scalar form.
[[gnu::optimize("no-tree-vectorize")]] void convert_f16_scalar(const std::uint16_t* src,
                                                               std::uint64_t first,
                                                               std::uint64_t count, float* dst) {
  for (std::uint64_t e = 0; e < count; ++e) dst[e] = half_to_float(src[first + e]);
}

[[gnu::optimize("no-tree-vectorize")]] void convert_i8_scalar(const std::int8_t* src,
                                                              std::uint64_t first,
                                                              std::uint64_t count,
                                                              std::int16_t* dst) {
  for (std::uint64_t e = 0; e < count; ++e) dst[e] = src[first + e];
}

void convert_f16_simd(const std::uint16_t* src, std::uint64_t first, std::uint64_t count,
                      float* dst) {
  src += first;
  std::uint64_t e = 0;
  for (; e + 8 <= count; e += 8) {
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + e));
    _mm256_storeu_ps(dst + e, _mm256_cvtph_ps(h));
  }
  if (e < count) {
    alignas(16) std::uint16_t tail[8] = {};
    alignas(32) float wide[8];
    std::memcpy(tail, src + e, (count - e) * sizeof(std::uint16_t));
    _mm256_store_ps(wide, _mm256_cvtph_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(tail))));
    std::memcpy(dst + e, wide, (count - e) * sizeof(float));
  }
}

void convert_i8_simd(const std::int8_t* src, std::uint64_t first, std::uint64_t count,
                     std::int16_t* dst) {
  src += first;
  std::uint64_t e = 0;
  for (; e + 16 <= count; e += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + e));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + e), _mm256_cvtepi8_epi16(bytes));
  }
  for (; e < count; ++e) dst[e] = src[e];
}

// A table lookup per element at every level: the decode is the table.
void convert_fp4(const std::uint8_t* src, std::uint64_t first, std::uint64_t count, float* dst) {
  std::uint64_t e = 0;
  if ((first & 1u) != 0 && count > 0) {
    dst[e++] = fp4_decode(static_cast<std::uint8_t>(src[first / 2] >> 4));
  }
  const std::uint8_t* bytes = src + (first + e) / 2;
  for (; e + 2 <= count; e += 2, ++bytes) {
    dst[e] = fp4_decode(*bytes);
    dst[e + 1] = fp4_decode(static_cast<std::uint8_t>(*bytes >> 4));
  }
  if (e < count) dst[e] = fp4_decode(*bytes);
}

// ---- Packing and the loops around the micro-kernel -------------------------------------------

template <typename Src, typename Packed, typename Acc>
struct Plan {
  // Null when Src is Packed: rows are then read in place.
  void (*convert)(const Src* src, std::uint64_t first, std::uint64_t count, Packed* dst);
  void (*kernel)(std::uint64_t groups, const Packed* a, const Packed* b, Acc* c, std::uint64_t ldc,
                 bool accumulate, const char* prefetch);
};

template <typename Src, typename Packed, typename Acc>
const Packed* source_row(const Plan<Src, Packed, Acc>& plan, const Src* src, std::uint64_t first,
                         std::uint64_t count, Packed* buffer) {
  if constexpr (std::is_same_v<Src, Packed>) {
    if (plan.convert == nullptr) return src + first;
  }
  plan.convert(src, first, count, buffer);
  return buffer;
}

// The shape is a template argument throughout so that the panel loops have constant trip
// counts and strides: packing then costs a few percent of a product at n = 256, not a third.

// A rows [i0, i0 + mc) x k [k0, k0 + kc) into panels of mr rows: panel p holds, for each group
// of kp k values, its mr rows one after the other, the kp values of a row adjacent.
template <MatmulShape s, typename Src, typename Packed, typename Acc>
void pack_a(const Plan<Src, Packed, Acc>& plan, const Src* a, std::uint64_t n, std::uint64_t i0,
            std::uint64_t mc, std::uint64_t k0, std::uint64_t kc, Packed* dst, Packed* rows) {
  constexpr std::uint64_t mr = s.mr, kp = s.kp;
  const std::uint64_t full_groups = kc / kp;
  const std::uint64_t groups = (kc + kp - 1) / kp;
  const Packed* row[mr];
  for (std::uint64_t panel = 0; panel < mc; panel += mr) {
    const std::uint64_t height = std::min(mr, mc - panel);
    for (std::uint64_t r = 0; r < height; ++r) {
      row[r] = source_row(plan, a, (i0 + panel + r) * n + k0, kc, rows + r * kc);
    }
    std::uint64_t g = 0;
    if (height == mr) {
      for (; g < full_groups; ++g) {
        for (std::uint64_t r = 0; r < mr; ++r) {
          for (std::uint64_t q = 0; q < kp; ++q) *dst++ = row[r][g * kp + q];
        }
      }
    }
    for (; g < groups; ++g) {
      for (std::uint64_t r = 0; r < mr; ++r) {
        for (std::uint64_t q = 0; q < kp; ++q) {
          const std::uint64_t k = g * kp + q;
          *dst++ = r < height && k < kc ? row[r][k] : Packed{};
        }
      }
    }
  }
}

// B k [k0, k0 + kc) x columns [j0, j0 + nc) into panels of nr columns: panel p holds, for each
// group of kp k values, its nr columns one after the other, the kp values of a column adjacent.
template <MatmulShape s, typename Src, typename Packed, typename Acc>
void pack_b(const Plan<Src, Packed, Acc>& plan, const Src* b, std::uint64_t n, std::uint64_t k0,
            std::uint64_t kc, std::uint64_t j0, std::uint64_t nc, Packed* dst, Packed* rows) {
  constexpr std::uint64_t nr = s.nr, kp = s.kp;
  const std::uint64_t groups = (kc + kp - 1) / kp;
  const std::uint64_t panel_size = groups * kp * nr;
  const std::uint64_t width = round_up(nc, nr);
  const std::uint64_t full_panels = nc / nr, rest = nc % nr;
  if constexpr (std::is_same_v<Src, Packed> && kp == 1) {
    if (plan.convert == nullptr) {
      // Panel by panel, so that the stores run on and the loads stride through B.
      for (std::uint64_t p = 0; p < full_panels; ++p) {
        const Src* in = b + k0 * n + j0 + p * nr;
        Packed* out = dst + p * panel_size;
        for (std::uint64_t k = 0; k < kc; ++k, in += n, out += nr) std::copy_n(in, nr, out);
      }
      if (rest != 0) {
        const Src* in = b + k0 * n + j0 + full_panels * nr;
        Packed* out = dst + full_panels * panel_size;
        for (std::uint64_t k = 0; k < kc; ++k, in += n, out += nr) {
          std::copy_n(in, rest, out);
          std::fill_n(out + rest, nr - rest, Packed{});
        }
      }
      return;
    }
  }
  for (std::uint64_t g = 0; g < groups; ++g) {
    const Packed* row[kp];
    for (std::uint64_t q = 0; q < kp; ++q) {
      const std::uint64_t k = g * kp + q;
      if (k < kc) {
        row[q] = source_row(plan, b, (k0 + k) * n + j0, nc, rows + q * width);
      } else {
        std::fill_n(rows + q * width, width, Packed{});
        row[q] = rows + q * width;
      }
    }
    Packed* out = dst + g * kp * nr;
    for (std::uint64_t p = 0; p < full_panels; ++p, out += panel_size) {
      for (std::uint64_t j = 0; j < nr; ++j) {
        for (std::uint64_t q = 0; q < kp; ++q) out[j * kp + q] = row[q][p * nr + j];
      }
    }
    if (rest != 0) {
      for (std::uint64_t j = 0; j < nr; ++j) {
        for (std::uint64_t q = 0; q < kp; ++q) {
          out[j * kp + q] = j < rest ? row[q][full_panels * nr + j] : Packed{};
        }
      }
    }
  }
}

// Hands the micro-kernel calls chunks of the workspace's next regions to prefetch, one cache
// line per k group, spread evenly over the second half of the product (from half to 95% of
// its calls). Requested in one burst, the lines stalled the kernel; requested early in a large
// product, they were evicted again from L2 before the next product packed them. A batch of
// 256 x 256 float products ran 12% slower than the same product repeated in cache, and as fast
// with the spread; at 500 x 500 the late half gained another 3-7% over spreading from the start.
class NextPrefetch {
 public:
  NextPrefetch(const MatmulWorkspace& ws, std::uint64_t kernel_calls) : regions_(ws.next) {
    std::uint64_t lines = 0;
    for (const MatmulWorkspace::Region& r : regions_) {
      if (r.data != nullptr) lines += (r.bytes + 63) / 64;
    }
    // Credit reaches the first chunk at half of the calls, the last at 95%.
    const std::uint64_t calls = std::max<std::uint64_t>(1, kernel_calls * 9 / 20);
    credit_ = -static_cast<double>(lines) * 10.0 / 9.0;
    lines_per_call_ = static_cast<double>(lines) / static_cast<double>(calls);
  }
  // Start of the next `lines` lines to prefetch, or null when this call has none.
  const char* take(std::uint64_t lines) {
    credit_ += lines_per_call_;
    if (credit_ < static_cast<double>(lines)) return nullptr;
    while (region_ < 3) {
      const MatmulWorkspace::Region& r = regions_[region_];
      if (r.data != nullptr && offset_ < r.bytes) {
        const char* chunk = static_cast<const char*>(r.data) + offset_;
        offset_ += lines * 64;
        credit_ -= static_cast<double>(lines);
        return chunk;
      }
      ++region_;
      offset_ = 0;
    }
    return nullptr;
  }

 private:
  const MatmulWorkspace::Region (&regions_)[3];
  double lines_per_call_ = 0.0;
  double credit_ = 0.0;
  std::uint64_t region_ = 0;
  std::uint64_t offset_ = 0;
};

template <MatmulShape s, typename Src, typename Packed, typename Acc>
void multiply(const Plan<Src, Packed, Acc>& plan, const Src* a, const Src* b, Acc* c,
              std::uint64_t n, Packed* packed_a, Packed* packed_b, Packed* rows,
              const MatmulWorkspace& ws) {
  const std::uint64_t nc_step = block_step(n, s.nc, s.nr);
  const std::uint64_t kc_step = block_step(n, s.kc, s.kp);
  const std::uint64_t mc_step = block_step(n, s.mc, s.mr);
  NextPrefetch next(
      ws, ((n + s.nr - 1) / s.nr) * ((n + s.mr - 1) / s.mr) * ((n + kc_step - 1) / kc_step));
  alignas(kAlignment) Acc tile[s.mr * s.nr];
  for (std::uint64_t jc = 0; jc < n; jc += nc_step) {
    const std::uint64_t nc = std::min(nc_step, n - jc);
    for (std::uint64_t pc = 0; pc < n; pc += kc_step) {
      const std::uint64_t kc = std::min(kc_step, n - pc);
      const std::uint64_t groups = (kc + s.kp - 1) / s.kp;
      const bool accumulate = pc != 0;
      pack_b<s>(plan, b, n, pc, kc, jc, nc, packed_b, rows);
      for (std::uint64_t ic = 0; ic < n; ic += mc_step) {
        const std::uint64_t mc = std::min(mc_step, n - ic);
        pack_a<s>(plan, a, n, ic, mc, pc, kc, packed_a, rows);
        for (std::uint64_t jr = 0; jr < nc; jr += s.nr) {
          const std::uint64_t width = std::min(s.nr, nc - jr);
          const Packed* bp = packed_b + jr * groups * s.kp;
          for (std::uint64_t ir = 0; ir < mc; ir += s.mr) {
            const std::uint64_t height = std::min(s.mr, mc - ir);
            const Packed* ap = packed_a + ir * groups * s.kp;
            Acc* ct = c + (ic + ir) * n + jc + jr;
            const char* prefetch = next.take(groups);
            if (height == s.mr && width == s.nr) {
              plan.kernel(groups, ap, bp, ct, n, accumulate, prefetch);
              continue;
            }
            // Edge tile: computed whole into `tile`, only its part inside C is written.
            plan.kernel(groups, ap, bp, tile, s.nr, false, prefetch);
            for (std::uint64_t i = 0; i < height; ++i) {
              for (std::uint64_t j = 0; j < width; ++j) {
                const Acc value = tile[i * s.nr + j];
                Acc& out = ct[i * n + j];
                if constexpr (std::is_integral_v<Acc>) {
                  // Sums wrap, as in the micro-kernels.
                  out = accumulate ? static_cast<Acc>(static_cast<std::uint32_t>(out) +
                                                      static_cast<std::uint32_t>(value))
                                   : value;
                } else {
                  out = accumulate ? out + value : value;
                }
              }
            }
          }
        }
      }
    }
  }
}

// ---- Scalar micro-kernel ---------------------------------------------------------------------

template <typename Packed, typename Acc, std::uint64_t mr, std::uint64_t nr, std::uint64_t kp>
[[gnu::optimize("no-tree-vectorize")]] void kernel_scalar(std::uint64_t groups, const Packed* a,
                                                          const Packed* b, Acc* c,
                                                          std::uint64_t ldc, bool accumulate,
                                                          const char* prefetch) {
  // Integer sums in unsigned arithmetic, where wrapping is defined.
  using Sum = std::conditional_t<std::is_integral_v<Acc>, std::uint32_t, Acc>;
  Sum acc[mr][nr] = {};
  const char* pf = prefetch != nullptr ? prefetch : kMatmulNoPrefetch;
  const std::uint64_t pf_step = prefetch != nullptr ? 64 : 0;
  for (std::uint64_t g = 0; g < groups; ++g, a += mr * kp, b += nr * kp) {
    _mm_prefetch(pf, _MM_HINT_T1);
    pf += pf_step;
    for (std::uint64_t i = 0; i < mr; ++i) {
      for (std::uint64_t j = 0; j < nr; ++j) {
        for (std::uint64_t q = 0; q < kp; ++q) {
          if constexpr (std::is_integral_v<Acc>) {
            acc[i][j] += static_cast<std::uint32_t>(a[i * kp + q] * b[j * kp + q]);
          } else {
            acc[i][j] += a[i * kp + q] * b[j * kp + q];
          }
        }
      }
    }
  }
  for (std::uint64_t i = 0; i < mr; ++i) {
    for (std::uint64_t j = 0; j < nr; ++j) {
      Acc& out = c[i * ldc + j];
      out = static_cast<Acc>(accumulate ? static_cast<Sum>(out) + acc[i][j] : acc[i][j]);
    }
  }
}

// ---- AVX2 micro-kernels ----------------------------------------------------------------------
// Six rows of two vectors: 12 accumulators, 2 B vectors and a broadcast fill 15 of the 16 ymm.
static_assert(kMatmulShapeF32Avx2.mr == 6 && kMatmulShapeF32Avx2.nr == 16 &&
              kMatmulShapeF64Avx2.mr == 6 && kMatmulShapeF64Avx2.nr == 8 &&
              kMatmulShapeI16Avx2.mr == 6 && kMatmulShapeI16Avx2.nr == 16 &&
              kMatmulShapeI16Avx2.kp == 2);
static_assert(kMatmulShapeScalar.mr == 4 && kMatmulShapeScalar.nr == 4 &&
              kMatmulShapeI16Scalar.mr == 4 && kMatmulShapeI16Scalar.nr == 4 &&
              kMatmulShapeI16Scalar.kp == 2);

void kernel_f32_avx2(std::uint64_t groups, const float* a, const float* b, float* c,
                     std::uint64_t ldc, bool accumulate, const char* prefetch) {
  constexpr int kRows = 6;
  __m256 acc0[kRows], acc1[kRows];
  for (int i = 0; i < kRows; ++i) acc0[i] = acc1[i] = _mm256_setzero_ps();
  const char* pf = prefetch != nullptr ? prefetch : kMatmulNoPrefetch;
  const std::uint64_t pf_step = prefetch != nullptr ? 64 : 0;
  for (std::uint64_t k = 0; k < groups; ++k, a += kRows, b += 16) {
    _mm_prefetch(pf, _MM_HINT_T1);
    pf += pf_step;
    const __m256 b0 = _mm256_load_ps(b);
    const __m256 b1 = _mm256_load_ps(b + 8);
#pragma GCC unroll 6
    for (int i = 0; i < kRows; ++i) {
      const __m256 ai = _mm256_broadcast_ss(a + i);
      acc0[i] = _mm256_fmadd_ps(ai, b0, acc0[i]);
      acc1[i] = _mm256_fmadd_ps(ai, b1, acc1[i]);
    }
  }
#pragma GCC unroll 6
  for (int i = 0; i < kRows; ++i) {
    float* row = c + static_cast<std::uint64_t>(i) * ldc;
    if (accumulate) {
      acc0[i] = _mm256_add_ps(acc0[i], _mm256_loadu_ps(row));
      acc1[i] = _mm256_add_ps(acc1[i], _mm256_loadu_ps(row + 8));
    }
    _mm256_storeu_ps(row, acc0[i]);
    _mm256_storeu_ps(row + 8, acc1[i]);
  }
}

void kernel_f64_avx2(std::uint64_t groups, const double* a, const double* b, double* c,
                     std::uint64_t ldc, bool accumulate, const char* prefetch) {
  constexpr int kRows = 6;
  __m256d acc0[kRows], acc1[kRows];
  for (int i = 0; i < kRows; ++i) acc0[i] = acc1[i] = _mm256_setzero_pd();
  const char* pf = prefetch != nullptr ? prefetch : kMatmulNoPrefetch;
  const std::uint64_t pf_step = prefetch != nullptr ? 64 : 0;
  for (std::uint64_t k = 0; k < groups; ++k, a += kRows, b += 8) {
    _mm_prefetch(pf, _MM_HINT_T1);
    pf += pf_step;
    const __m256d b0 = _mm256_load_pd(b);
    const __m256d b1 = _mm256_load_pd(b + 4);
#pragma GCC unroll 6
    for (int i = 0; i < kRows; ++i) {
      const __m256d ai = _mm256_broadcast_sd(a + i);
      acc0[i] = _mm256_fmadd_pd(ai, b0, acc0[i]);
      acc1[i] = _mm256_fmadd_pd(ai, b1, acc1[i]);
    }
  }
#pragma GCC unroll 6
  for (int i = 0; i < kRows; ++i) {
    double* row = c + static_cast<std::uint64_t>(i) * ldc;
    if (accumulate) {
      acc0[i] = _mm256_add_pd(acc0[i], _mm256_loadu_pd(row));
      acc1[i] = _mm256_add_pd(acc1[i], _mm256_loadu_pd(row + 4));
    }
    _mm256_storeu_pd(row, acc0[i]);
    _mm256_storeu_pd(row + 4, acc1[i]);
  }
}

// Each 32-bit lane of B holds the values of two consecutive k of one column, and the broadcast
// pair of A the same two k of one row: one madd gives both products summed.
void kernel_i16_avx2(std::uint64_t groups, const std::int16_t* a, const std::int16_t* b,
                     std::int32_t* c, std::uint64_t ldc, bool accumulate, const char* prefetch) {
  constexpr int kRows = 6;
  __m256i acc0[kRows], acc1[kRows];
  for (int i = 0; i < kRows; ++i) acc0[i] = acc1[i] = _mm256_setzero_si256();
  const char* pf = prefetch != nullptr ? prefetch : kMatmulNoPrefetch;
  const std::uint64_t pf_step = prefetch != nullptr ? 64 : 0;
  for (std::uint64_t k = 0; k < groups; ++k, a += 2 * kRows, b += 32) {
    _mm_prefetch(pf, _MM_HINT_T1);
    pf += pf_step;
    const __m256i b0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(b));
    const __m256i b1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(b + 16));
#pragma GCC unroll 6
    for (int i = 0; i < kRows; ++i) {
      std::int32_t pair;
      std::memcpy(&pair, a + 2 * i, sizeof(pair));
      const __m256i ai = _mm256_set1_epi32(pair);
      acc0[i] = _mm256_add_epi32(acc0[i], _mm256_madd_epi16(ai, b0));
      acc1[i] = _mm256_add_epi32(acc1[i], _mm256_madd_epi16(ai, b1));
    }
  }
#pragma GCC unroll 6
  for (int i = 0; i < kRows; ++i) {
    auto* row = reinterpret_cast<__m256i*>(c + static_cast<std::uint64_t>(i) * ldc);
    if (accumulate) {
      acc0[i] = _mm256_add_epi32(acc0[i], _mm256_loadu_si256(row));
      acc1[i] = _mm256_add_epi32(acc1[i], _mm256_loadu_si256(row + 1));
    }
    _mm256_storeu_si256(row, acc0[i]);
    _mm256_storeu_si256(row + 1, acc1[i]);
  }
}

// ---- Plans -----------------------------------------------------------------------------------

// Indexed by MatmulLevel, like the shapes.
constexpr Plan<float, float, float> kPlansF32[] = {{nullptr, kernel_scalar<float, float, 4, 4, 1>},
                                                   {nullptr, kernel_f32_avx2},
                                                   {nullptr, matmul_kernel_f32_avx512}};
constexpr Plan<double, double, double> kPlansF64[] = {
    {nullptr, kernel_scalar<double, double, 4, 4, 1>},
    {nullptr, kernel_f64_avx2},
    {nullptr, matmul_kernel_f64_avx512}};
constexpr Plan<std::int8_t, std::int16_t, std::int32_t> kPlansI8[] = {
    {convert_i8_scalar, kernel_scalar<std::int16_t, std::int32_t, 4, 4, 2>},
    {convert_i8_simd, kernel_i16_avx2},
    {convert_i8_simd, matmul_kernel_i16_avx512}};
constexpr Plan<std::uint16_t, float, float> kPlansF16[] = {
    {convert_f16_scalar, kernel_scalar<float, float, 4, 4, 1>},
    {convert_f16_simd, kernel_f32_avx2},
    {convert_f16_simd, matmul_kernel_f32_avx512}};
constexpr Plan<std::uint8_t, float, float> kPlansFp4[] = {
    {convert_fp4, kernel_scalar<float, float, 4, 4, 1>},
    {convert_fp4, kernel_f32_avx2},
    {convert_fp4, matmul_kernel_f32_avx512}};

template <const MatmulShape (&shapes)[3], typename Src, typename Packed, typename Acc>
void multiply_at(MatmulLevel level, const Plan<Src, Packed, Acc> (&plans)[3], const Src* a,
                 const Src* b, Acc* c, std::uint64_t n, Packed* packed_a, Packed* packed_b,
                 Packed* rows, const MatmulWorkspace& ws) {
  switch (level) {
    case MatmulLevel::AVX512:
      multiply<shapes[2]>(plans[2], a, b, c, n, packed_a, packed_b, rows, ws);
      return;
    case MatmulLevel::AVX2:
      multiply<shapes[1]>(plans[1], a, b, c, n, packed_a, packed_b, rows, ws);
      return;
    case MatmulLevel::Scalar:
      break;
  }
  multiply<shapes[0]>(plans[0], a, b, c, n, packed_a, packed_b, rows, ws);
}

// ---- Stores of the narrow results ------------------------------------------------------------

[[gnu::optimize("no-tree-vectorize")]] void store_i8_scalar(const std::int32_t* sums,
                                                            std::int8_t* c, std::uint64_t count) {
  for (std::uint64_t e = 0; e < count; ++e) {
    c[e] = static_cast<std::int8_t>(std::clamp<std::int32_t>(sums[e], -128, 127));
  }
}

void store_i8_simd(const std::int32_t* sums, std::int8_t* c, std::uint64_t count) {
  std::uint64_t e = 0;
  for (; e + 32 <= count; e += 32) {
    const auto* in = reinterpret_cast<const __m256i*>(sums + e);
    // The packs work within 128-bit halves, leaving the groups of four results in the dword
    // order 0 2 4 6 1 3 5 7; the permute puts them back.
    const __m256i w0 = _mm256_packs_epi32(_mm256_loadu_si256(in), _mm256_loadu_si256(in + 1));
    const __m256i w1 = _mm256_packs_epi32(_mm256_loadu_si256(in + 2), _mm256_loadu_si256(in + 3));
    const __m256i bytes = _mm256_packs_epi16(w0, w1);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(c + e),
                        _mm256_permutevar8x32_epi32(bytes, order));
  }
  for (; e < count; ++e) {
    c[e] = static_cast<std::int8_t>(std::clamp<std::int32_t>(sums[e], -128, 127));
  }
}

[[gnu::optimize("no-tree-vectorize")]] void store_f16_scalar(const float* sums, std::uint16_t* c,
                                                             std::uint64_t count) {
  for (std::uint64_t e = 0; e < count; ++e) c[e] = float_to_half(sums[e]);
}

void store_f16_simd(const float* sums, std::uint16_t* c, std::uint64_t count) {
  constexpr int kRound = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
  std::uint64_t e = 0;
  for (; e + 8 <= count; e += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c + e),
                     _mm256_cvtps_ph(_mm256_loadu_ps(sums + e), kRound));
  }
  if (e < count) {
    // The tail through the same instruction, so that every result rounds alike.
    alignas(32) float wide[8] = {};
    alignas(16) std::uint16_t halves[8];
    std::memcpy(wide, sums + e, (count - e) * sizeof(float));
    _mm_store_si128(reinterpret_cast<__m128i*>(halves),
                    _mm256_cvtps_ph(_mm256_load_ps(wide), kRound));
    std::memcpy(c + e, halves, (count - e) * sizeof(std::uint16_t));
  }
}

// An odd count leaves the high nibble of the last byte as it was.
void store_fp4(const float* sums, std::uint8_t* c, std::uint64_t count) {
  std::uint64_t e = 0;
  for (; e + 2 <= count; e += 2) {
    c[e / 2] = static_cast<std::uint8_t>(fp4_encode(sums[e]) | fp4_encode(sums[e + 1]) << 4);
  }
  if (e < count) {
    c[e / 2] = static_cast<std::uint8_t>((c[e / 2] & 0xF0u) | fp4_encode(sums[e]));
  }
}

}  // namespace

const char* matmul_level_name(MatmulLevel level) {
  switch (level) {
    case MatmulLevel::Scalar:
      return "scalar";
    case MatmulLevel::AVX2:
      return "avx2";
    case MatmulLevel::AVX512:
      return "avx512";
  }
  return "avx2";
}

MatmulWorkspace::MatmulWorkspace(std::uint64_t n, bool narrow_types) : n_(n) {
  const BufferSizes f32 = buffer_sizes(n, kShapesF32);
  const BufferSizes f64 = buffer_sizes(n, kShapesF64);
  const BufferSizes i16 = buffer_sizes(n, kShapesI16);
  pack_a_f32 = padded_buffer<float>(f32.pack_a);
  pack_b_f32 = padded_buffer<float>(f32.pack_b);
  rows_f32 = padded_buffer<float>(f32.rows);
  pack_a_f64 = padded_buffer<double>(f64.pack_a);
  pack_b_f64 = padded_buffer<double>(f64.pack_b);
  pack_a_i16 = padded_buffer<std::int16_t>(i16.pack_a);
  pack_b_i16 = padded_buffer<std::int16_t>(i16.pack_b);
  rows_i16 = padded_buffer<std::int16_t>(i16.rows);
  static_assert(sizeof(float) == sizeof(std::int32_t));
  if (narrow_types) sums.reset(new std::byte[n * n * sizeof(float) + kAlignment]);
}

void matmul_f32(const float* a, const float* b, float* c, std::uint64_t n, MatmulLevel level,
                MatmulWorkspace& ws) {
  multiply_at<kShapesF32>(level, kPlansF32, a, b, c, n, aligned(ws.pack_a_f32),
                          aligned(ws.pack_b_f32), aligned(ws.rows_f32), ws);
}

void matmul_f64(const double* a, const double* b, double* c, std::uint64_t n, MatmulLevel level,
                MatmulWorkspace& ws) {
  multiply_at<kShapesF64>(level, kPlansF64, a, b, c, n, aligned(ws.pack_a_f64),
                          aligned(ws.pack_b_f64), static_cast<double*>(nullptr), ws);
}

void matmul_i8(const std::int8_t* a, const std::int8_t* b, std::int8_t* c, std::uint64_t n,
               MatmulLevel level, MatmulWorkspace& ws) {
  std::int32_t* sums = aligned_sums<std::int32_t>(ws);
  multiply_at<kShapesI16>(level, kPlansI8, a, b, sums, n, aligned(ws.pack_a_i16),
                          aligned(ws.pack_b_i16), aligned(ws.rows_i16), ws);
  if (level == MatmulLevel::Scalar) {
    store_i8_scalar(sums, c, n * n);
  } else {
    store_i8_simd(sums, c, n * n);
  }
}

void matmul_f16(const std::uint16_t* a, const std::uint16_t* b, std::uint16_t* c, std::uint64_t n,
                MatmulLevel level, MatmulWorkspace& ws) {
  float* sums = aligned_sums<float>(ws);
  multiply_at<kShapesF32>(level, kPlansF16, a, b, sums, n, aligned(ws.pack_a_f32),
                          aligned(ws.pack_b_f32), aligned(ws.rows_f32), ws);
  if (level == MatmulLevel::Scalar) {
    store_f16_scalar(sums, c, n * n);
  } else {
    store_f16_simd(sums, c, n * n);
  }
}

void matmul_fp4(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* c, std::uint64_t n,
                MatmulLevel level, MatmulWorkspace& ws) {
  float* sums = aligned_sums<float>(ws);
  multiply_at<kShapesF32>(level, kPlansFp4, a, b, sums, n, aligned(ws.pack_a_f32),
                          aligned(ws.pack_b_f32), aligned(ws.rows_f32), ws);
  store_fp4(sums, c, n * n);
}

}  // namespace vantorel
