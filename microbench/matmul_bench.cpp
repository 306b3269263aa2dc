// Rates of the matrix kernels in flops per core cycle, next to the register-only compute
// kernel of the same instruction set measured in the same process: `of_peak` is the share of
// that kernel's rate a matrix product reaches (FP64 against half the FP32 rate, one FMA
// doing half the lanes).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <random>
#include <vector>

#include "bench/kernels.hpp"
#include "bench/matmul.hpp"
#include "cycle_clock.hpp"
#include "flop_rate.hpp"
#include "platform/cpu_features.hpp"

namespace vantorel {
namespace {

using microbench::chain_hz;
using microbench::run_flop_rate;

// About 8 ms of the AVX-512 kernel.
constexpr std::uint64_t kComputeIterations = 1'000'000;
// Each timed iteration repeats the product until it holds about this many flops (a few ms).
constexpr double kFlopsPerIteration = 4e8;

bool available(MatmulLevel level) {
  return level != MatmulLevel::AVX512 || simd_capabilities().avx512f;
}

ComputeF32Kernel peak_kernel(MatmulLevel level) {
  switch (level) {
    case MatmulLevel::AVX512:
      return compute_kernel_f32_avx512;
    case MatmulLevel::AVX2:
      return compute_kernel_f32_avx2;
    case MatmulLevel::Scalar:
      break;
  }
  return compute_kernel_f32_scalar;
}

double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// FP32 flops per cycle of the compute kernel, the median of a few runs, measured once per
// level.
double peak_flops_per_cycle(MatmulLevel level) {
  static double peaks[3] = {};
  double& peak = peaks[static_cast<int>(level)];
  if (peak == 0.0) {
    std::vector<double> rates;
    for (int run = 0; run < 7; ++run) {
      float sink = 0.0f;
      const double start = thread_seconds();
      const auto flops = static_cast<double>(peak_kernel(level)(&sink, kComputeIterations));
      const double seconds = thread_seconds() - start;
      benchmark::DoNotOptimize(sink);
      rates.push_back(flops / seconds / chain_hz(400'000));
    }
    std::sort(rates.begin(), rates.end());
    peak = rates[rates.size() / 2];
  }
  return peak;
}

void BM_peak_fp32(benchmark::State& state, MatmulLevel level) {
  if (!available(level)) {
    state.SkipWithError("instruction set not available");
    return;
  }
  float sink = 0.0f;
  run_flop_rate(state, [&] {
    const auto flops = static_cast<double>(peak_kernel(level)(&sink, kComputeIterations));
    benchmark::DoNotOptimize(sink);
    return flops;
  });
}
BENCHMARK_CAPTURE(BM_peak_fp32, avx2, MatmulLevel::AVX2);
BENCHMARK_CAPTURE(BM_peak_fp32, avx512, MatmulLevel::AVX512);

template <typename T>
std::vector<T> random_matrix(std::uint64_t n) {
  static std::mt19937 generator(7);
  std::uniform_real_distribution<T> unit(-1, 1);
  std::vector<T> m(n * n);
  for (T& x : m) x = unit(generator);
  return m;
}

template <typename T>
void matmul(const T* a, const T* b, T* c, std::uint64_t n, MatmulLevel level, MatmulWorkspace& ws) {
  if constexpr (sizeof(T) == 4) {
    matmul_f32(a, b, c, n, level, ws);
  } else {
    matmul_f64(a, b, c, n, level, ws);
  }
}

template <typename T>
void BM_matmul(benchmark::State& state, MatmulLevel level) {
  if (!available(level)) {
    state.SkipWithError("instruction set not available");
    return;
  }
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const std::vector<T> a = random_matrix<T>(n), b = random_matrix<T>(n);
  std::vector<T> c(n * n);
  MatmulWorkspace ws(n);
  const double flops_per_product = 2.0 * static_cast<double>(n * n * n);
  const auto repeats = static_cast<int>(std::max(1.0, kFlopsPerIteration / flops_per_product));
  const double peak = peak_flops_per_cycle(level) / (sizeof(T) == 8 ? 2.0 : 1.0);
  run_flop_rate(
      state,
      [&] {
        for (int r = 0; r < repeats; ++r) matmul(a.data(), b.data(), c.data(), n, level, ws);
        benchmark::ClobberMemory();
        return flops_per_product * repeats;
      },
      peak);
}
void BM_matmul_f32(benchmark::State& state, MatmulLevel level) { BM_matmul<float>(state, level); }
void BM_matmul_f64(benchmark::State& state, MatmulLevel level) { BM_matmul<double>(state, level); }
BENCHMARK_CAPTURE(BM_matmul_f32, avx512, MatmulLevel::AVX512)->Arg(256)->Arg(501);
BENCHMARK_CAPTURE(BM_matmul_f64, avx512, MatmulLevel::AVX512)->Arg(256)->Arg(501);
BENCHMARK_CAPTURE(BM_matmul_f32, avx2, MatmulLevel::AVX2)->Arg(256)->Arg(501);
BENCHMARK_CAPTURE(BM_matmul_f64, avx2, MatmulLevel::AVX2)->Arg(256)->Arg(501);
BENCHMARK_CAPTURE(BM_matmul_f32, scalar, MatmulLevel::Scalar)->Arg(256);

// The textbook triple loop, for scale.
void BM_naive_f32(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const std::vector<float> a = random_matrix<float>(n), b = random_matrix<float>(n);
  std::vector<float> c(n * n);
  run_flop_rate(state, [&] {
    for (std::uint64_t i = 0; i < n; ++i) {
      for (std::uint64_t j = 0; j < n; ++j) {
        float sum = 0.0f;
        for (std::uint64_t k = 0; k < n; ++k) sum += a[i * n + k] * b[k * n + j];
        c[i * n + j] = sum;
      }
    }
    benchmark::ClobberMemory();
    return 2.0 * static_cast<double>(n * n * n);
  });
}
BENCHMARK(BM_naive_f32)->Arg(256);

}  // namespace
}  // namespace vantorel

BENCHMARK_MAIN();
