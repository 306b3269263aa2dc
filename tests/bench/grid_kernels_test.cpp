/*
 * Compares the grid kernels with plain scalar loops using exact equality: the mem kernels
 * computing d = alpha*a + beta*b for float, double, half, clamped int8 and packed FP4, the
 * seven-point stencil kernels over a range of planes, and the rows per block chosen by
 * stencil_block_rows. Lcg supplies reproducible inputs, Offset places arrays at chosen distances
 * from a 64-byte boundary, and fp4_code_at and fp4_set read and write single nibbles of packed FP4
 * data. stencil_reference builds the expected grid both stencil tests use for every entry of
 * kStencilCases.
 */
#include "bench/grid_kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/precision_types.hpp"

namespace vantorel {
namespace {

// Reproducible values without the process generator, which the precision runner owns.
struct Lcg {
  std::uint32_t state;
  std::uint32_t next() {
    state = state * 1664525u + 1013904223u;
    // Returns the top 24 bits of the new state, dropping the low bits.
    return state >> 8;
  }
  float unit() { return 0.5f + static_cast<float>(next() % 1000) / 1000.0f; }  // [0.5, 1.5)
  // next() % 256 - 128 covers every int8 value from -128 to 127.
  std::int8_t byte() { return static_cast<std::int8_t>(static_cast<int>(next() % 256) - 128); }
};

// A vector whose data starts `offset` elements past a 64-byte boundary, so that the
// kernels' alignment peeling is exercised with every start.
template <class T>
struct Offset {
  std::vector<T> storage;
  std::size_t offset;
  // storage gets 64 spare elements; the loop moves offset one element at a time until data() sits
  // off * sizeof(T) mod 64 bytes past a boundary, e.g. 12 bytes for three floats, and needs at
  // most 63 steps.
  Offset(std::size_t n, std::size_t off) : storage(n + off + 64), offset(off) {
    while (reinterpret_cast<std::uintptr_t>(storage.data() + offset) % 64 != off * sizeof(T) % 64)
      ++offset;
  }
  T* data() { return storage.data() + offset; }
};

// Element i lives in byte i / 2, even indices in the low nibble and odd ones in the high nibble.
std::uint8_t fp4_code_at(const std::vector<std::uint8_t>& bytes, std::uint64_t i) {
  return static_cast<std::uint8_t>((bytes[i / 2] >> (4 * (i & 1u))) & 0x0Fu);
}

void fp4_set(std::vector<std::uint8_t>& bytes, std::uint64_t i, std::uint8_t code) {
  const int shift = static_cast<int>(4 * (i & 1u));
  // Clears the target nibble and ORs in the code, leaving the other nibble of the byte untouched;
  // the code must be below 16.
  bytes[i / 2] = static_cast<std::uint8_t>((bytes[i / 2] & ~(0x0F << shift)) | (code << shift));
}

TEST(MemKernel, EveryTypeMatchesAPlainLoop) {
  // Counts around the vector widths (8 floats, 4 doubles, 32 bytes) and an unrolled block;
  // both store kinds at several alignments of dst.
  const std::uint64_t counts[] = {0, 1, 7, 8, 31, 33, 64, 257};
  for (const std::uint64_t n : counts) {
    for (const bool stream : {false, true}) {
      for (const std::size_t off : {std::size_t{0}, std::size_t{3}}) {
        SCOPED_TRACE("count " + std::to_string(n) + (stream ? " streamed" : "") + " offset " +
                     std::to_string(off));
        // Seeded from the count and offset so each combination gets its own reproducible data.
        Lcg rng{static_cast<std::uint32_t>(n * 7 + off)};
        {
          Offset<float> a(n, off), b(n, off), d(n, off);
          for (std::uint64_t i = 0; i < n; ++i) a.data()[i] = rng.unit(), b.data()[i] = rng.unit();
          mem_kernel_f32(d.data(), a.data(), b.data(), n, 1.5f, 0.5f, stream);
          for (std::uint64_t i = 0; i < n; ++i) {
            const float x = 1.5f * a.data()[i];
            const float y = 0.5f * b.data()[i];
            ASSERT_EQ(d.data()[i], x + y) << "f32 " << i;
          }
        }
        {
          Offset<double> a(n, off), b(n, off), d(n, off);
          for (std::uint64_t i = 0; i < n; ++i) a.data()[i] = rng.unit(), b.data()[i] = rng.unit();
          mem_kernel_f64(d.data(), a.data(), b.data(), n, 1.5, 0.5, stream);
          for (std::uint64_t i = 0; i < n; ++i) {
            const double x = 1.5 * a.data()[i];
            const double y = 0.5 * b.data()[i];
            ASSERT_EQ(d.data()[i], x + y) << "f64 " << i;
          }
        }
        {
          Offset<std::uint16_t> a(n, off), b(n, off), d(n, off);
          for (std::uint64_t i = 0; i < n; ++i) {
            a.data()[i] = float_to_half(rng.unit());
            b.data()[i] = float_to_half(rng.unit());
          }
          mem_kernel_f16(d.data(), a.data(), b.data(), n, 1.5f, 0.5f, stream);
          for (std::uint64_t i = 0; i < n; ++i) {
            const float x = 1.5f * half_to_float(a.data()[i]);
            const float y = 0.5f * half_to_float(b.data()[i]);
            // The half reference decodes both inputs, computes in float and encodes once, so the
            // kernel must round only at the store.
            ASSERT_EQ(d.data()[i], float_to_half(x + y)) << "f16 " << i;
          }
        }
        {
          Offset<std::int8_t> a(n, off), b(n, off), d(n, off);
          for (std::uint64_t i = 0; i < n; ++i) a.data()[i] = rng.byte(), b.data()[i] = rng.byte();
          // Both ends of the range reached by the first elements.
          if (n >= 2) {
            a.data()[0] = 127, b.data()[0] = -128;  // 381 + 256 -> 127
            a.data()[1] = -128, b.data()[1] = 127;  // -384 - 254 -> -128
          }
          // Weights 3 and -2 with the two planted pairs drive the result past both ends, so the
          // clamp is checked on every count of two or more.
          mem_kernel_i8(d.data(), a.data(), b.data(), n, 3, -2, stream);
          for (std::uint64_t i = 0; i < n; ++i) {
            const int v = 3 * a.data()[i] - 2 * b.data()[i];
            ASSERT_EQ(d.data()[i], std::clamp(v, -128, 127)) << "i8 " << i;
          }
          if (n >= 2) {
            EXPECT_EQ(d.data()[0], 127);
            EXPECT_EQ(d.data()[1], -128);
          }
        }
      }
    }
    {
      SCOPED_TRACE("fp4 count " + std::to_string(n));
      Lcg rng{static_cast<std::uint32_t>(n + 99)};
      // Two codes a byte, rounded up: an odd count leaves the high nibble of the last byte unused.
      const std::size_t bytes = static_cast<std::size_t>((n + 1) / 2);
      // d starts as 0xAB bytes, so a nibble the kernel should not touch keeps a known value.
      std::vector<std::uint8_t> a(bytes), b(bytes), d(bytes, 0xAB);
      for (std::uint64_t i = 0; i < n; ++i) {
        fp4_set(a, i, static_cast<std::uint8_t>(rng.next() % 16));
        fp4_set(b, i, static_cast<std::uint8_t>(rng.next() % 16));
      }
      mem_kernel_fp4(d.data(), a.data(), b.data(), n, 1.5f, 0.5f);
      for (std::uint64_t i = 0; i < n; ++i) {
        const float x = 1.5f * fp4_decode(fp4_code_at(a, i));
        const float y = 0.5f * fp4_decode(fp4_code_at(b, i));
        ASSERT_EQ(fp4_code_at(d, i), fp4_encode(x + y)) << i;
      }
      if (n % 2 == 1) {
        EXPECT_EQ(d.back() >> 4, 0xA);  // the nibble past the count is kept
      }
    }
  }
}

// The expected grid after one stencil call: interior points of the planes in range from
// `point`, everything else as it was (dst starts as a copy of src, as in a run).
template <class T, class Point>
std::vector<T> stencil_reference(const std::vector<T>& src, const GridShape& g,
                                 std::uint64_t k_begin, std::uint64_t k_end, Point point) {
  std::vector<T> out = src;
  // k runs from max(k_begin, 1) up to min(k_end, nz - 1), so boundary planes 0 and nz - 1 are
  // never written, and j and i skip the outer rows and columns the same way.
  for (std::uint64_t k = std::max<std::uint64_t>(k_begin, 1); k < std::min(k_end, g.nz - 1); ++k)
    for (std::uint64_t j = 1; j + 1 < g.ny; ++j)
      for (std::uint64_t i = 1; i + 1 < g.nx; ++i) {
        const std::uint64_t at = k * g.plane() + j * g.nx + i;
        out[at] = point(at);
      }
  return out;
}

// One stencil call: the grid, the half-open plane range [k_begin, k_end) it covers, rows per
// block, where 0 is what stencil_block_rows returns when whole planes fit, and the store kind.
struct StencilCase {
  GridShape grid;
  std::uint64_t k_begin, k_end, block_rows;
  bool stream;
};

std::string describe(const StencilCase& c) {
  return std::to_string(c.grid.nx) + "x" + std::to_string(c.grid.ny) + "x" +
         std::to_string(c.grid.nz) + " planes " + std::to_string(c.k_begin) + ".." +
         std::to_string(c.k_end) + " block " + std::to_string(c.block_rows) +
         (c.stream ? " streamed" : "");
}

// Covers splits of one grid into neighbouring shares, block sizes from one row up, both store
// kinds and a grid of two planes with no interior.
const StencilCase kStencilCases[] = {
    {{3, 3, 3}, 0, 3, 0, false},  // the one interior point
    {{3, 3, 3}, 0, 3, 0, true},
    {{13, 7, 5}, 0, 5, 0, false},   // odd extents, rows shorter than two vectors
    {{13, 7, 5}, 2, 4, 2, true},    // a middle share, blocks of two rows
    {{37, 11, 6}, 0, 3, 1, true},   // first share of a split, one-row blocks
    {{37, 11, 6}, 3, 6, 4, false},  // and the rest of it
    {{70, 9, 4}, 0, 4, 3, true},
    {{64, 64, 4}, 1, 3, 0, false},
    {{5, 5, 2}, 0, 2, 0, false},  // no interior plane: nothing changes
};

TEST(StencilKernel, FloatTypesMatchAPlainLoopInTheDocumentedOrder) {
  for (const StencilCase& c : kStencilCases) {
    SCOPED_TRACE(describe(c));
    const GridShape& g = c.grid;
    const std::uint64_t n = g.plane() * g.nz;
    const StencilRange range{g, c.k_begin, c.k_end, c.block_rows, c.stream};
    Lcg rng{static_cast<std::uint32_t>(n)};
    // Adds the six neighbours in one fixed order, x pair, then y, then z, because floating-point
    // addition is not associative and the kernels are compared bit for bit.
    const auto sum6 = [&](const auto& s, std::uint64_t at) {
      auto sum = s(at - 1) + s(at + 1);
      sum = sum + s(at - g.nx);
      sum = sum + s(at + g.nx);
      sum = sum + s(at - g.plane());
      sum = sum + s(at + g.plane());
      return sum;
    };
    {
      std::vector<float> src(n);
      for (float& v : src) v = rng.unit();
      std::vector<float> dst = src;
      stencil_kernel_f32(dst.data(), src.data(), range, 0.4f, 0.1f);
      const auto s = [&](std::uint64_t at) { return src[at]; };
      // The kernel's fourth argument, 0.4, weighs the centre and the fifth, 0.1, the neighbour
      // sum, which is scaled before the centre term is added.
      const auto expected = stencil_reference(src, g, c.k_begin, c.k_end, [&](std::uint64_t at) {
        const float scaled = sum6(s, at) * 0.1f;
        return scaled + 0.4f * src[at];
      });
      EXPECT_EQ(dst, expected) << "f32";
    }
    {
      std::vector<double> src(n);
      for (double& v : src) v = rng.unit();
      std::vector<double> dst = src;
      stencil_kernel_f64(dst.data(), src.data(), range, 0.4, 0.1);
      const auto s = [&](std::uint64_t at) { return src[at]; };
      const auto expected = stencil_reference(src, g, c.k_begin, c.k_end, [&](std::uint64_t at) {
        const double scaled = sum6(s, at) * 0.1;
        return scaled + 0.4 * src[at];
      });
      EXPECT_EQ(dst, expected) << "f64";
    }
    {
      std::vector<std::uint16_t> src(n);
      for (std::uint16_t& v : src) v = float_to_half(rng.unit());
      std::vector<std::uint16_t> dst = src;
      stencil_kernel_f16(dst.data(), src.data(), range, 0.4f, 0.1f);
      // Half values are decoded to float on every read and the result is encoded once per point.
      const auto s = [&](std::uint64_t at) { return half_to_float(src[at]); };
      const auto expected = stencil_reference(src, g, c.k_begin, c.k_end, [&](std::uint64_t at) {
        const float scaled = sum6(s, at) * 0.1f;
        return float_to_half(scaled + 0.4f * s(at));
      });
      EXPECT_EQ(dst, expected) << "f16";
    }
  }
}

TEST(StencilKernel, NarrowTypesClampOrEncodeEachPoint) {
  for (const StencilCase& c : kStencilCases) {
    SCOPED_TRACE(describe(c));
    const GridShape& g = c.grid;
    const std::uint64_t n = g.plane() * g.nz;
    const StencilRange range{g, c.k_begin, c.k_end, c.block_rows, c.stream};
    Lcg rng{static_cast<std::uint32_t>(n + 5)};
    {
      // Random bytes reach both ends of the clamp: six neighbours plus twice the centre span
      // [-1024, 1016].
      std::vector<std::int8_t> src(n);
      for (std::int8_t& v : src) v = rng.byte();
      std::vector<std::int8_t> dst = src;
      stencil_kernel_i8(dst.data(), src.data(), range, 2, 1);
      // Neighbours have weight 1 and the centre weight 2, matching kernel arguments 2 and 1, and
      // the sum is clamped only once at the end.
      const auto expected = stencil_reference(src, g, c.k_begin, c.k_end, [&](std::uint64_t at) {
        const int sum = src[at - 1] + src[at + 1] + src[at - g.nx] + src[at + g.nx] +
                        src[at - g.plane()] + src[at + g.plane()];
        return static_cast<std::int8_t>(std::clamp(sum * 1 + 2 * src[at], -128, 127));
      });
      EXPECT_EQ(dst, expected) << "i8";
    }
    {
      // FP4 planes start on a byte; the reference works on codes, one per element.
      const std::uint64_t plane_bytes = fp4_plane_bytes(g);
      std::vector<std::uint8_t> codes(n);
      for (std::uint8_t& v : codes) v = static_cast<std::uint8_t>(rng.next() % 16);
      // Nibble index of element e of plane k.
      const auto nibble = [&](std::uint64_t k, std::uint64_t e) { return k * plane_bytes * 2 + e; };
      std::vector<std::uint8_t> src(static_cast<std::size_t>(plane_bytes * g.nz));
      for (std::uint64_t k = 0; k < g.nz; ++k)
        for (std::uint64_t e = 0; e < g.plane(); ++e)
          fp4_set(src, nibble(k, e), codes[k * g.plane() + e]);
      std::vector<std::uint8_t> dst = src;
      std::vector<float> scratch(static_cast<std::size_t>(6 * g.nx));
      stencil_kernel_fp4(dst.data(), src.data(), range, 0.4f, 0.1f, scratch.data());
      const auto v = [&](std::uint64_t at) { return fp4_decode(codes[at]); };
      // The reference decodes codes to float, sums in the same order as the float kernels and
      // encodes one result per interior point.
      const auto expected = stencil_reference(codes, g, c.k_begin, c.k_end, [&](std::uint64_t at) {
        float sum = v(at - 1) + v(at + 1);
        sum = sum + v(at - g.nx);
        sum = sum + v(at + g.nx);
        sum = sum + v(at - g.plane());
        sum = sum + v(at + g.plane());
        const float scaled = sum * 0.1f;
        return fp4_encode(scaled + 0.4f * v(at));
      });
      // Reads the result back one code per element so it can be compared with the unpadded
      // reference.
      std::vector<std::uint8_t> got(n);
      for (std::uint64_t k = 0; k < g.nz; ++k)
        for (std::uint64_t e = 0; e < g.plane(); ++e)
          got[k * g.plane() + e] = fp4_code_at(dst, nibble(k, e));
      EXPECT_EQ(got, expected) << "fp4";
    }
  }
}

TEST(StencilKernel, BlockRowsKeepThreePlanesInHalfTheCache) {
  struct Case {
    GridShape grid;
    double bytes;
    std::uint64_t cache;
    std::uint64_t rows;
  };
  // A result of 0 means whole planes; an empty grid also yields 0, and a row too wide for half the
  // cache still gets blocks of one row.
  const Case cases[] = {
      {{64, 64, 64}, 4.0, 1 << 20, 0},    // 3 x 16 KiB planes fit: whole planes
      {{512, 512, 8}, 4.0, 1 << 20, 83},  // 512 KiB / (3 x 2 KiB) = 85 rows, less 2 halo rows
      {{100000, 4, 4}, 8.0, 1 << 18, 1},  // not even one row fits: one-row blocks
      {{0, 0, 0}, 4.0, 1 << 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.grid.nx) + " " + std::to_string(c.cache));
    EXPECT_EQ(stencil_block_rows(c.grid, c.bytes, c.cache), c.rows);
  }
}

}  // namespace
}  // namespace vantorel
