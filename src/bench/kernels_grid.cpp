#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bench/grid_kernels.hpp"
#include "bench/precision_types.hpp"

// Grid kernels for the baseline instruction set (AVX2, FMA, F16C). Each vector loop has a
// scalar tail that computes the same operations in the same order, so a result does not
// depend on where in a row or a thread's share an element falls.

namespace vantorel {

namespace {

struct F32Ops {
  using T = float;
  using S = float;
  using V = __m256;
  static constexpr std::uint64_t kLanes = 8;
  static V load(const T* p) { return _mm256_loadu_ps(p); }
  static void store(T* p, V v) { _mm256_storeu_ps(p, v); }
  static void stream(T* p, V v) { _mm256_stream_ps(p, v); }
  static V set1(S x) { return _mm256_set1_ps(x); }
  static V add(V x, V y) { return _mm256_add_ps(x, y); }
  static V mul(V x, V y) { return _mm256_mul_ps(x, y); }
  static S get(const T* p) { return *p; }
  static void put(T* p, S x) { *p = x; }
};

struct F64Ops {
  using T = double;
  using S = double;
  using V = __m256d;
  static constexpr std::uint64_t kLanes = 4;
  static V load(const T* p) { return _mm256_loadu_pd(p); }
  static void store(T* p, V v) { _mm256_storeu_pd(p, v); }
  static void stream(T* p, V v) { _mm256_stream_pd(p, v); }
  static V set1(S x) { return _mm256_set1_pd(x); }
  static V add(V x, V y) { return _mm256_add_pd(x, y); }
  static V mul(V x, V y) { return _mm256_mul_pd(x, y); }
  static S get(const T* p) { return *p; }
  static void put(T* p, S x) { *p = x; }
};

// binary16 storage, float arithmetic; both conversions by F16C, rounding to nearest even.
struct F16Ops {
  using T = std::uint16_t;
  using S = float;
  using V = __m256;
  static constexpr std::uint64_t kLanes = 8;
  static constexpr int kRound = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
  static V load(const T* p) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static void store(T* p, V v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_cvtps_ph(v, kRound));
  }
  static void stream(T* p, V v) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(p), _mm256_cvtps_ph(v, kRound));
  }
  static V set1(S x) { return _mm256_set1_ps(x); }
  static V add(V x, V y) { return _mm256_add_ps(x, y); }
  static V mul(V x, V y) { return _mm256_mul_ps(x, y); }
  static S get(const T* p) { return _cvtsh_ss(*p); }
  static void put(T* p, S x) { *p = _cvtss_sh(x, kRound); }
};

constexpr std::uint64_t kStencilPrefetchBytes = 4096;

// Elements before `p + result` is aligned for a full-vector non-temporal store.
template <class T>
std::uint64_t elements_to_alignment(const T* p, std::uint64_t vector_bytes, std::uint64_t limit) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  const std::uint64_t misaligned = address % vector_bytes;
  if (misaligned == 0) return 0;
  return std::min<std::uint64_t>((vector_bytes - misaligned) / sizeof(T), limit);
}

// The first index at or after i in column 0 or column nx - 1 of its row (nx >= 3).
std::uint64_t first_boundary_column(std::uint64_t i, std::uint64_t nx) {
  const std::uint64_t column = i % nx;
  return column == 0 ? i : i + (nx - 1 - column);
}

std::uint64_t next_boundary_column(std::uint64_t boundary, std::uint64_t nx) {
  return boundary % nx == 0 ? boundary + nx - 1 : boundary + 1;
}


template <class Ops>
void mem_span(typename Ops::T* dst, const typename Ops::T* a, const typename Ops::T* b,
              std::uint64_t count, typename Ops::S alpha, typename Ops::S beta, bool stream) {
  using T = typename Ops::T;
  using S = typename Ops::S;
  constexpr std::uint64_t W = Ops::kLanes;
  const auto scalar = [&](std::uint64_t i) {
    const S x = alpha * Ops::get(a + i);
    const S y = beta * Ops::get(b + i);
    Ops::put(dst + i, x + y);
  };
  const typename Ops::V va = Ops::set1(alpha);
  const typename Ops::V vb = Ops::set1(beta);
  // Stores start on a vector boundary: non-temporal ones must, and a plain store that splits
  // a cache line costs two.
  std::uint64_t i = 0;
  for (const std::uint64_t head = elements_to_alignment(dst, W * sizeof(T), count); i < head; ++i) {
    scalar(i);
  }
  if (stream) {
    for (; i + 4 * W <= count; i += 4 * W) {
      for (std::uint64_t j = i; j < i + 4 * W; j += W) {
        const auto x = Ops::mul(va, Ops::load(a + j));
        const auto y = Ops::mul(vb, Ops::load(b + j));
        Ops::stream(dst + j, Ops::add(x, y));
      }
    }
    for (; i + W <= count; i += W) {
      Ops::stream(dst + i,
                  Ops::add(Ops::mul(va, Ops::load(a + i)), Ops::mul(vb, Ops::load(b + i))));
    }
    _mm_sfence();
  } else {
    for (; i + 4 * W <= count; i += 4 * W) {
      for (std::uint64_t j = i; j < i + 4 * W; j += W) {
        const auto x = Ops::mul(va, Ops::load(a + j));
        const auto y = Ops::mul(vb, Ops::load(b + j));
        Ops::store(dst + j, Ops::add(x, y));
      }
    }
    for (; i + W <= count; i += W) {
      Ops::store(dst + i, Ops::add(Ops::mul(va, Ops::load(a + i)), Ops::mul(vb, Ops::load(b + i))));
    }
  }
  for (; i < count; ++i) scalar(i);
}

std::int8_t clamp_i8(int value) { return static_cast<std::int8_t>(std::clamp(value, -128, 127)); }

// 32 bytes of 16-bit lanes saturated to bytes, in element order.
__m256i pack_i8(__m256i lo, __m256i hi) {
  return _mm256_permute4x64_epi64(_mm256_packs_epi16(lo, hi), 0xD8);
}

__m256i widen_i8(const std::int8_t* p) {
  return _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

void store_i8(std::int8_t* p, __m256i v, bool stream) {
  if (stream) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
}

// The seven-point update of the linear indices [begin, end) of a grid whose rows are nx and
// planes `plane` elements long. Indices in the boundary columns are computed too (their
// neighbours lie in the grid) and put right by the caller.
template <class Ops>
void stencil_span(typename Ops::T* d, const typename Ops::T* s, std::uint64_t begin,
                  std::uint64_t end, std::uint64_t nx, std::uint64_t plane, typename Ops::S c0,
                  typename Ops::S c1, bool stream) {
  using T = typename Ops::T;
  using S = typename Ops::S;
  using V = typename Ops::V;
  constexpr std::uint64_t W = Ops::kLanes;
  const auto scalar = [&](std::uint64_t i) {
    const std::uint64_t column = i % nx;
    if (column == 0 || column == nx - 1) {
      d[i] = s[i];
      return;
    }
    S sum = Ops::get(s + i - 1) + Ops::get(s + i + 1);
    sum = sum + Ops::get(s + i - nx);
    sum = sum + Ops::get(s + i + nx);
    sum = sum + Ops::get(s + i - plane);
    sum = sum + Ops::get(s + i + plane);
    const S scaled = sum * c1;
    Ops::put(d + i, scaled + c0 * Ops::get(s + i));
  };
  const V v0 = Ops::set1(c0);
  const V v1 = Ops::set1(c1);
  const auto vector = [&](std::uint64_t i) {
    V sum = Ops::add(Ops::load(s + i - 1), Ops::load(s + i + 1));
    sum = Ops::add(sum, Ops::load(s + i - nx));
    sum = Ops::add(sum, Ops::load(s + i + nx));
    sum = Ops::add(sum, Ops::load(s + i - plane));
    sum = Ops::add(sum, Ops::load(s + i + plane));
    return Ops::add(Ops::mul(sum, v1), Ops::mul(v0, Ops::load(s + i)));
  };
  // The plane above is the one stream that comes from memory (the plane and the one below
  // were read one and two planes ago); the hardware prefetcher alone left a single thread at
  // two thirds of the rate it reaches with this hint, a page ahead.
  const auto prefetch = [&](std::uint64_t i) {
    _mm_prefetch(reinterpret_cast<const char*>(s + i + plane) + kStencilPrefetchBytes, _MM_HINT_T0);
  };
  // A vector that covers a boundary column takes the source's values in those lanes before
  // it is stored: writing them afterwards would hit lines that a non-temporal store has
  // already sent on their way, and each would be read back from memory.
  const auto patched = [&](std::uint64_t i, std::uint64_t& boundary) {
    alignas(32) T lanes[W];
    Ops::store(lanes, vector(i));
    for (; boundary < i + W; boundary = next_boundary_column(boundary, nx)) {
      lanes[boundary - i] = s[boundary];
    }
    return Ops::load(lanes);
  };
  // Stores start on a vector boundary: a store that splits a cache line costs two.
  std::uint64_t i = begin;
  const std::uint64_t head = elements_to_alignment(d + begin, W * sizeof(T), end - begin);
  for (; i < begin + head; ++i) scalar(i);
  std::uint64_t boundary = first_boundary_column(i, nx);
  const auto sweep = [&](auto put) {
    for (; i + W <= end; i += W) {
      prefetch(i);
      put(d + i, i + W <= boundary ? vector(i) : patched(i, boundary));
    }
  };
  if (stream) {
    sweep([](T* p, V v) { Ops::stream(p, v); });
  } else {
    sweep([](T* p, V v) { Ops::store(p, v); });
  }
  for (; i < end; ++i) scalar(i);
}

void stencil_span_i8(std::int8_t* d, const std::int8_t* s, std::uint64_t begin, std::uint64_t end,
                     std::uint64_t nx, std::uint64_t plane, std::int16_t c0, std::int16_t c1,
                     bool stream) {
  const auto scalar = [&](std::uint64_t i) {
    const std::uint64_t column = i % nx;
    if (column == 0 || column == nx - 1) {
      d[i] = s[i];
      return;
    }
    const int sum = s[i - 1] + s[i + 1] + s[i - nx] + s[i + nx] + s[i - plane] + s[i + plane];
    d[i] = clamp_i8(sum * c1 + c0 * s[i]);
  };
  const __m256i v0 = _mm256_set1_epi16(c0);
  const __m256i v1 = _mm256_set1_epi16(c1);
  // Sixteen points in 16-bit lanes: six neighbours of at most 128 in magnitude and the
  // small coefficients of a run stay far inside that range.
  const auto half = [&](std::uint64_t i) {
    __m256i sum = _mm256_add_epi16(widen_i8(s + i - 1), widen_i8(s + i + 1));
    sum = _mm256_add_epi16(sum, widen_i8(s + i - nx));
    sum = _mm256_add_epi16(sum, widen_i8(s + i + nx));
    sum = _mm256_add_epi16(sum, widen_i8(s + i - plane));
    sum = _mm256_add_epi16(sum, widen_i8(s + i + plane));
    return _mm256_add_epi16(_mm256_mullo_epi16(sum, v1), _mm256_mullo_epi16(v0, widen_i8(s + i)));
  };
  std::uint64_t i = begin;
  const std::uint64_t head = elements_to_alignment(d + begin, 32, end - begin);
  for (; i < begin + head; ++i) scalar(i);
  std::uint64_t boundary = first_boundary_column(i, nx);
  for (; i + 32 <= end; i += 32) {
    __m256i v = pack_i8(half(i), half(i + 16));
    if (boundary < i + 32) {
      alignas(32) std::int8_t lanes[32];
      _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
      for (; boundary < i + 32; boundary = next_boundary_column(boundary, nx)) {
        lanes[boundary - i] = s[boundary];
      }
      v = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
    }
    store_i8(d + i, v, stream);
  }
  if (stream) _mm_sfence();
  for (; i < end; ++i) scalar(i);
}

// Interior planes of the range, their interior rows in blocks, the span of each block's
// rows in one go (the spans copy the rows' boundary columns from src as they pass them).
template <class Span>
void stencil_blocks(const StencilRange& r, const Span& span) {
  const GridShape& g = r.grid;
  if (g.nx < 3 || g.ny < 3 || g.nz < 3) return;
  const std::uint64_t k_first = std::max<std::uint64_t>(r.k_begin, 1);
  const std::uint64_t k_last = std::min<std::uint64_t>(r.k_end, g.nz - 1);
  if (k_first >= k_last) return;
  const std::uint64_t rows = g.ny - 2;
  const std::uint64_t block = r.block_rows == 0 ? rows : std::min(r.block_rows, rows);
  for (std::uint64_t j0 = 1; j0 < g.ny - 1; j0 += block) {
    const std::uint64_t j1 = std::min(j0 + block, g.ny - 1);
    for (std::uint64_t k = k_first; k < k_last; ++k) {
      span(k * g.plane() + j0 * g.nx, k * g.plane() + j1 * g.nx, j0, j1, k);
    }
  }
}

template <class Ops>
void stencil_grid(typename Ops::T* d, const typename Ops::T* s, const StencilRange& r,
                  typename Ops::S c0, typename Ops::S c1) {
  const std::uint64_t nx = r.grid.nx;
  const std::uint64_t plane = r.grid.plane();
  stencil_blocks(r, [&](std::uint64_t begin, std::uint64_t end, std::uint64_t, std::uint64_t,
                        std::uint64_t) {
    stencil_span<Ops>(d, s, begin, end, nx, plane, c0, c1, r.stream);
  });
  if (r.stream) _mm_sfence();
}

float fp4_at(const std::uint8_t* p, std::uint64_t i) {
  const std::uint8_t byte = p[i / 2];
  return fp4_decode((i & 1u) != 0 ? static_cast<std::uint8_t>(byte >> 4) : byte);
}

void fp4_put(std::uint8_t* p, std::uint64_t i, std::uint8_t code) {
  std::uint8_t& byte = p[i / 2];
  byte = (i & 1u) != 0 ? static_cast<std::uint8_t>((byte & 0x0Fu) | (code << 4))
                       : static_cast<std::uint8_t>((byte & 0xF0u) | code);
}

void decode_fp4_row(float* out, const std::uint8_t* plane, std::uint64_t first,
                    std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) out[i] = fp4_at(plane, first + i);
}

}  // namespace

void mem_kernel_f32(float* dst, const float* a, const float* b, std::uint64_t count, float alpha,
                    float beta, bool stream) {
  mem_span<F32Ops>(dst, a, b, count, alpha, beta, stream);
}

void mem_kernel_f64(double* dst, const double* a, const double* b, std::uint64_t count,
                    double alpha, double beta, bool stream) {
  mem_span<F64Ops>(dst, a, b, count, alpha, beta, stream);
}

void mem_kernel_f16(std::uint16_t* dst, const std::uint16_t* a, const std::uint16_t* b,
                    std::uint64_t count, float alpha, float beta, bool stream) {
  mem_span<F16Ops>(dst, a, b, count, alpha, beta, stream);
}

void mem_kernel_i8(std::int8_t* dst, const std::int8_t* a, const std::int8_t* b,
                   std::uint64_t count, std::int16_t alpha, std::int16_t beta, bool stream) {
  const __m256i va = _mm256_set1_epi16(alpha);
  const __m256i vb = _mm256_set1_epi16(beta);
  const auto half = [&](std::uint64_t i) {
    return _mm256_add_epi16(_mm256_mullo_epi16(va, widen_i8(a + i)),
                            _mm256_mullo_epi16(vb, widen_i8(b + i)));
  };
  std::uint64_t i = 0;
  const auto scalar = [&](std::uint64_t k) { dst[k] = clamp_i8(alpha * a[k] + beta * b[k]); };
  for (const std::uint64_t head = elements_to_alignment(dst, 32, count); i < head; ++i) {
    scalar(i);
  }
  for (; i + 32 <= count; i += 32) store_i8(dst + i, pack_i8(half(i), half(i + 16)), stream);
  if (stream) _mm_sfence();
  for (; i < count; ++i) scalar(i);
}

void mem_kernel_fp4(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* b,
                    std::uint64_t count, float alpha, float beta) {
  const auto value = [&](float x, float y) {
    const float ax = alpha * x;
    const float by = beta * y;
    return fp4_encode(ax + by);
  };
  const std::uint64_t pairs = count / 2;
  for (std::uint64_t p = 0; p < pairs; ++p) {
    const std::uint8_t xa = a[p];
    const std::uint8_t xb = b[p];
    const std::uint8_t lo = value(fp4_decode(xa), fp4_decode(xb));
    const std::uint8_t hi = value(fp4_decode(static_cast<std::uint8_t>(xa >> 4)),
                                  fp4_decode(static_cast<std::uint8_t>(xb >> 4)));
    dst[p] = static_cast<std::uint8_t>(lo | (hi << 4));
  }
  if ((count & 1u) != 0) {
    fp4_put(dst, count - 1, value(fp4_at(a, count - 1), fp4_at(b, count - 1)));
  }
}

void stencil_kernel_f32(float* dst, const float* src, const StencilRange& range, float c0,
                        float c1) {
  stencil_grid<F32Ops>(dst, src, range, c0, c1);
}

void stencil_kernel_f64(double* dst, const double* src, const StencilRange& range, double c0,
                        double c1) {
  stencil_grid<F64Ops>(dst, src, range, c0, c1);
}

void stencil_kernel_f16(std::uint16_t* dst, const std::uint16_t* src, const StencilRange& range,
                        float c0, float c1) {
  stencil_grid<F16Ops>(dst, src, range, c0, c1);
}

void stencil_kernel_i8(std::int8_t* dst, const std::int8_t* src, const StencilRange& range,
                       std::int16_t c0, std::int16_t c1) {
  const std::uint64_t nx = range.grid.nx;
  const std::uint64_t plane = range.grid.plane();
  stencil_blocks(range, [&](std::uint64_t begin, std::uint64_t end, std::uint64_t,
                            std::uint64_t, std::uint64_t) {
    stencil_span_i8(dst, src, begin, end, nx, plane, c0, c1, range.stream);
  });
}

void stencil_kernel_fp4(std::uint8_t* dst, const std::uint8_t* src, const StencilRange& range,
                        float c0, float c1, float* scratch) {
  const GridShape& g = range.grid;
  const std::uint64_t nx = g.nx;
  const std::uint64_t plane_bytes = fp4_plane_bytes(g);
  // Rows decoded once per block row: the centre plane's three rows slide down with j, the
  // rows of the planes below and above are decoded for each point row.
  float* ring[3] = {scratch, scratch + nx, scratch + 2 * nx};
  float* below = scratch + 3 * nx;
  float* above = scratch + 4 * nx;
  float* out = scratch + 5 * nx;
  stencil_blocks(range, [&](std::uint64_t, std::uint64_t, std::uint64_t j0, std::uint64_t j1,
                            std::uint64_t k) {
    const std::uint8_t* centre = src + k * plane_bytes;
    std::uint8_t* target = dst + k * plane_bytes;
    decode_fp4_row(ring[0], centre, (j0 - 1) * nx, nx);
    decode_fp4_row(ring[1], centre, j0 * nx, nx);
    for (std::uint64_t j = j0; j < j1; ++j) {
      decode_fp4_row(ring[2], centre, (j + 1) * nx, nx);
      decode_fp4_row(below, centre - plane_bytes, j * nx, nx);
      decode_fp4_row(above, centre + plane_bytes, j * nx, nx);
      const float* ym = ring[0];
      const float* c = ring[1];
      const float* yp = ring[2];
      for (std::uint64_t i = 1; i + 1 < nx; ++i) {
        float sum = c[i - 1] + c[i + 1];
        sum = sum + ym[i];
        sum = sum + yp[i];
        sum = sum + below[i];
        sum = sum + above[i];
        const float scaled = sum * c1;
        out[i] = scaled + c0 * c[i];
      }
      const std::uint64_t first = j * nx;
      for (std::uint64_t i = 1; i + 1 < nx; ++i) fp4_put(target, first + i, fp4_encode(out[i]));
      std::rotate(ring, ring + 1, ring + 3);
    }
  });
}

std::uint64_t stencil_block_rows(const GridShape& grid, double bytes_per_element,
                                 std::uint64_t cache_bytes) {
  const double budget = static_cast<double>(cache_bytes) / 2.0;
  const double row_bytes = static_cast<double>(grid.nx) * bytes_per_element;
  if (row_bytes <= 0.0) return 0;
  // Three planes' blocks of rows plus one halo row above and below each.
  if (3.0 * (static_cast<double>(grid.ny)) * row_bytes <= budget) return 0;
  const double rows = budget / (3.0 * row_bytes) - 2.0;
  return rows < 1.0 ? 1 : static_cast<std::uint64_t>(rows);
}

}  // namespace vantorel
