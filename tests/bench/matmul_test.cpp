#include "bench/matmul.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/precision_types.hpp"
#include "platform/cpu_features.hpp"

namespace vantorel {
namespace {

std::vector<MatmulLevel> supported_levels() {
  std::vector<MatmulLevel> levels = {MatmulLevel::Scalar, MatmulLevel::AVX2};
  if (simd_capabilities().avx512f) levels.push_back(MatmulLevel::AVX512);
  return levels;
}

// One element type: how its matrices are stored, filled, read and written. The random values
// are chosen so that every sum of products is exact in float (multiples of 1/64 or 1/4, well
// below 2^24 steps), so each kernel must agree with the reference to the last bit whatever
// order it sums in, and only the rounding on store is left to compare.
struct F32 {
  static constexpr const char* name = "f32";
  using Storage = std::vector<float>;
  static Storage make(std::uint64_t n) { return Storage(n * n); }
  static void set(Storage& m, std::uint64_t i, double v) { m[i] = static_cast<float>(v); }
  static double get(const Storage& m, std::uint64_t i) { return m[i]; }
  static double random(std::mt19937& g) { return std::uniform_int_distribution(-8, 8)(g) / 8.0; }
  static void store(Storage& m, std::uint64_t i, double sum) { set(m, i, sum); }
  static void run(const Storage& a, const Storage& b, Storage& c, std::uint64_t n,
                  MatmulLevel level, MatmulWorkspace& ws) {
    matmul_f32(a.data(), b.data(), c.data(), n, level, ws);
  }
};

struct F64 {
  static constexpr const char* name = "f64";
  using Storage = std::vector<double>;
  static Storage make(std::uint64_t n) { return Storage(n * n); }
  static void set(Storage& m, std::uint64_t i, double v) { m[i] = v; }
  static double get(const Storage& m, std::uint64_t i) { return m[i]; }
  static double random(std::mt19937& g) { return std::uniform_int_distribution(-8, 8)(g) / 8.0; }
  static void store(Storage& m, std::uint64_t i, double sum) { m[i] = sum; }
  static void run(const Storage& a, const Storage& b, Storage& c, std::uint64_t n,
                  MatmulLevel level, MatmulWorkspace& ws) {
    matmul_f64(a.data(), b.data(), c.data(), n, level, ws);
  }
};

struct I8 {
  static constexpr const char* name = "i8";
  using Storage = std::vector<std::int8_t>;
  static Storage make(std::uint64_t n) { return Storage(n * n); }
  static void set(Storage& m, std::uint64_t i, double v) { m[i] = static_cast<std::int8_t>(v); }
  static double get(const Storage& m, std::uint64_t i) { return m[i]; }
  // Small values: most sums stay inside the int8 range, some of the larger sizes clamp.
  static double random(std::mt19937& g) { return std::uniform_int_distribution(-3, 3)(g); }
  static void store(Storage& m, std::uint64_t i, double sum) {
    set(m, i, std::clamp(sum, -128.0, 127.0));
  }
  static void run(const Storage& a, const Storage& b, Storage& c, std::uint64_t n,
                  MatmulLevel level, MatmulWorkspace& ws) {
    matmul_i8(a.data(), b.data(), c.data(), n, level, ws);
  }
};

struct F16 {
  static constexpr const char* name = "f16";
  using Storage = std::vector<std::uint16_t>;
  static Storage make(std::uint64_t n) { return Storage(n * n); }
  static void set(Storage& m, std::uint64_t i, double v) {
    m[i] = float_to_half(static_cast<float>(v));
  }
  static double get(const Storage& m, std::uint64_t i) { return half_to_float(m[i]); }
  static double random(std::mt19937& g) { return std::uniform_int_distribution(-8, 8)(g) / 2.0; }
  static void store(Storage& m, std::uint64_t i, double sum) { set(m, i, sum); }
  static void run(const Storage& a, const Storage& b, Storage& c, std::uint64_t n,
                  MatmulLevel level, MatmulWorkspace& ws) {
    matmul_f16(a.data(), b.data(), c.data(), n, level, ws);
  }
};

struct Fp4 {
  static constexpr const char* name = "fp4";
  using Storage = Fp4Array;
  static Storage make(std::uint64_t n) { return Fp4Array(n * n); }
  static void set(Storage& m, std::uint64_t i, double v) { m.set(i, static_cast<float>(v)); }
  static double get(const Storage& m, std::uint64_t i) { return m.get(i); }
  static double random(std::mt19937& g) {
    return fp4_decode(static_cast<std::uint8_t>(std::uniform_int_distribution(0, 15)(g)));
  }
  static void store(Storage& m, std::uint64_t i, double sum) { set(m, i, sum); }
  // Both nibbles of every byte, also the one past an odd count.
  static void fill(Storage& m, double v) {
    const std::uint8_t code = fp4_encode(static_cast<float>(v));
    std::fill(m.bytes.begin(), m.bytes.end(), static_cast<std::uint8_t>(code | code << 4));
  }
  static void run(const Storage& a, const Storage& b, Storage& c, std::uint64_t n,
                  MatmulLevel level, MatmulWorkspace& ws) {
    matmul_fp4(a.bytes.data(), b.bytes.data(), c.bytes.data(), n, level, ws);
  }
};

template <typename Type>
std::vector<double> decode(const typename Type::Storage& m, std::uint64_t n) {
  std::vector<double> values(n * n);
  for (std::uint64_t i = 0; i < n * n; ++i) values[i] = Type::get(m, i);
  return values;
}

template <typename Type>
typename Type::Storage reference(const typename Type::Storage& a, const typename Type::Storage& b,
                                 std::uint64_t n) {
  const std::vector<double> x = decode<Type>(a, n), y = decode<Type>(b, n);
  typename Type::Storage c = Type::make(n);
  std::vector<double> row(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    std::fill(row.begin(), row.end(), 0.0);
    for (std::uint64_t k = 0; k < n; ++k) {
      for (std::uint64_t j = 0; j < n; ++j) row[j] += x[i * n + k] * y[k * n + j];
    }
    for (std::uint64_t j = 0; j < n; ++j) Type::store(c, i * n + j, row[j]);
  }
  return c;
}

template <typename Type>
void fill(typename Type::Storage& m, double v) {
  if constexpr (requires { Type::fill(m, v); }) {
    Type::fill(m, v);
  } else {
    for (std::uint64_t i = 0; i < m.size(); ++i) Type::set(m, i, v);
  }
}

// Index of the first element where the two differ, or n * n.
template <typename Type>
std::uint64_t first_difference(const typename Type::Storage& x, const typename Type::Storage& y,
                               std::uint64_t n) {
  for (std::uint64_t i = 0; i < n * n; ++i) {
    const double u = Type::get(x, i), v = Type::get(y, i);
    if (u != v || std::signbit(u) != std::signbit(v)) return i;
  }
  return n * n;
}

// Every level against the reference, on fresh matrices each round, C starting dirty, and the
// one workspace serving every type, level and round.
template <typename Type>
void check_type(std::uint64_t n, MatmulWorkspace& ws, std::mt19937& g) {
  SCOPED_TRACE(Type::name);
  for (int round = 0; round < 2; ++round) {
    typename Type::Storage a = Type::make(n), b = Type::make(n);
    for (std::uint64_t i = 0; i < n * n; ++i) {
      Type::set(a, i, Type::random(g));
      Type::set(b, i, Type::random(g));
    }
    const typename Type::Storage expected = reference<Type>(a, b, n);
    for (MatmulLevel level : supported_levels()) {
      SCOPED_TRACE(matmul_level_name(level));
      typename Type::Storage c = Type::make(n);
      fill<Type>(c, 3.0);
      Type::run(a, b, c, n, level, ws);
      const std::uint64_t at = first_difference<Type>(c, expected, n);
      ASSERT_EQ(at, n * n) << "row " << at / n << ", column " << at % n << ": " << Type::get(c, at)
                           << " instead of " << Type::get(expected, at);
    }
  }
}

TEST(MatmulKernels, MatchAPlainLoopForEveryTypeAndLevel) {
  // Edges of every tile width (4, 6, 8, 14, 16, 32), and 290 for more than one k block and
  // row block (the sums are then added up across blocks).
  const std::uint64_t sizes[] = {1, 2, 3, 7, 13, 17, 33, 64, 65, 100, 290};
  std::mt19937 g(11);
  for (std::uint64_t n : sizes) {
    SCOPED_TRACE("n = " + std::to_string(n));
    MatmulWorkspace ws(n);
    check_type<F32>(n, ws, g);
    check_type<F64>(n, ws, g);
    check_type<I8>(n, ws, g);
    check_type<F16>(n, ws, g);
    check_type<Fp4>(n, ws, g);
  }
}

// The matrices of the store tests: column 0 of A holds x, column 1 y, row 0 of B holds p,
// row 1 q, everything else zero, so every result is x p + y q. Nine rows give 81 results, a
// count that no vector width divides.
template <typename Type>
typename Type::Storage store_case(std::uint64_t n, double x, double y, double p, double q,
                                  MatmulLevel level, MatmulWorkspace& ws, double dirt) {
  typename Type::Storage a = Type::make(n), b = Type::make(n), c = Type::make(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    Type::set(a, i * n, x);
    Type::set(a, i * n + 1, y);
    Type::set(b, i, p);
    Type::set(b, n + i, q);
  }
  fill<Type>(c, dirt);
  Type::run(a, b, c, n, level, ws);
  return c;
}

constexpr std::uint64_t kStoreSize = 9;

TEST(MatmulInt8, SaturatesEachResult) {
  struct Case {
    double x, y, p, q;
    std::int8_t expected;
  };
  const Case cases[] = {
      {127, 127, 127, 127, 127}, {-128, -128, 127, 127, -128}, {-128, -128, -128, -128, 127},
      {127, 0, 1, 0, 127},       {64, 64, 1, 1, 127},          {63, 63, 1, 1, 126},
      {-128, 0, 1, 0, -128},     {-64, -65, 1, 1, -128},       {-64, -64, 1, 1, -128},
      {-100, 36, 1, 1, -64},
  };
  MatmulWorkspace ws(kStoreSize);
  for (MatmulLevel level : supported_levels()) {
    SCOPED_TRACE(matmul_level_name(level));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.x) + " * " + std::to_string(c.p) + " + " + std::to_string(c.y) +
                   " * " + std::to_string(c.q));
      const auto out = store_case<I8>(kStoreSize, c.x, c.y, c.p, c.q, level, ws, 0);
      EXPECT_EQ(std::count(out.begin(), out.end(), c.expected), 81);
    }
  }
}

TEST(MatmulFloat16, RoundsEachResultToNearestEven) {
  struct Case {
    double x, y, p, q;
    std::uint16_t expected;
  };
  const Case cases[] = {
      {32, 1, 64, 1, 0x6800},           // 2049: tie, to 2048
      {32, 3, 64, 1, 0x6802},           // 2051: tie, to 2052
      {1, 1.0 / 1024, 1, 0.5, 0x3C00},  // 1 + 2^-11: tie, to 1
      {1, 3.0 / 1024, 1, 0.5, 0x3C02},  // 1 + 3 * 2^-11: tie, to 1 + 2^-9
      {256, 15, 255.875, 1, 0x7BFF},    // 65519: the largest half
      {256, 16, 255.875, 1, 0x7C00},    // 65520: tie, to infinity
      {-256, 0, 256, 0, 0xFC00},        // -65536 overflows
      {0.5, -0.5, 0.25, 0.25, 0x0000},  // cancels to +0
  };
  MatmulWorkspace ws(kStoreSize);
  for (MatmulLevel level : supported_levels()) {
    SCOPED_TRACE(matmul_level_name(level));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.expected);
      const auto out = store_case<F16>(kStoreSize, c.x, c.y, c.p, c.q, level, ws, 3.0);
      EXPECT_EQ(std::count(out.begin(), out.end(), c.expected), 81);
    }
  }
}

TEST(MatmulFp4, EncodesEachResultAndKeepsTheSpareNibble) {
  struct Case {
    double x, y, p, q;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {6, 0, 6, 0, 7},       // 36 saturates to 6
      {-6, 0, 6, 0, 15},     // -36 to -6
      {0.5, 0, 0.5, 0, 1},   // 0.25: boundary, to 0.5
      {1.5, 0, 1.5, 0, 4},   // 2.25 to 2
      {2, 0.5, 1, 1, 5},     // 2.5: boundary, to 3
      {4, 1, 1, 1, 7},       // 5: boundary, to 6
      {4, 0.5, 1, 1, 6},     // 4.5 to 4
      {-0.5, 0, 0.5, 0, 9},  // -0.25: boundary, to -0.5
      {0.5, -0.5, 0.5, 0.5, 0},
  };
  MatmulWorkspace ws(kStoreSize);
  for (MatmulLevel level : supported_levels()) {
    SCOPED_TRACE(matmul_level_name(level));
    for (const Case& c : cases) {
      SCOPED_TRACE(static_cast<int>(c.expected));
      const Fp4Array out = store_case<Fp4>(kStoreSize, c.x, c.y, c.p, c.q, level, ws, -4.0);
      int matching = 0;
      for (std::uint64_t i = 0; i < out.count; ++i) {
        const std::uint8_t code = static_cast<std::uint8_t>(out.bytes[i / 2] >> (i % 2 * 4));
        matching += (code & 0x0F) == c.expected;
      }
      EXPECT_EQ(matching, 81);
      EXPECT_EQ(out.bytes.back() >> 4, 14) << "the nibble past the last result was -4";
    }
  }
}

}  // namespace
}  // namespace vantorel
