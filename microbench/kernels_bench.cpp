// Rates of the compute kernels in flops per core cycle, and of the pass kernels in time and
// cycles per element, over arrays of the size the precision benchmark uses.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/kernels.hpp"
#include "bench/precision_types.hpp"
#include "cycle_clock.hpp"
#include "flop_rate.hpp"
#include "platform/cpu_features.hpp"

namespace vantorel {
namespace {

using microbench::core_hz;
using microbench::run_flop_rate;

// Each compute call runs one million iterations of the kernel.
constexpr std::uint64_t kComputeIterations = 1'000'000;
// Every pass array is 128 KiB whatever its element type, so the counts differ: 32768 floats, 16384
// doubles, 65536 halves, 131072 int8 values and 262144 FP4 elements.
constexpr std::uint64_t kArrayBytes = 128 * 1024;

void BM_compute_fp64_scalar(benchmark::State& state) {
  double sink = 0.0;
  run_flop_rate(state, [&] {
    const std::uint64_t flops = compute_kernel(&sink, kComputeIterations);
    // Keeping sink live stops the compiler from discarding the kernel's work.
    benchmark::DoNotOptimize(sink);
    return flops;
  });
}
BENCHMARK(BM_compute_fp64_scalar);

// Each capture passes a kernel and whether this CPU supports its instruction set; an unsupported
// one is reported as skipped instead of being run.
void BM_compute_fp32(benchmark::State& state, ComputeF32Kernel kernel, bool available) {
  if (!available) {
    state.SkipWithError("instruction set not available");
    return;
  }
  float sink = 0.0f;
  run_flop_rate(state, [&] {
    const std::uint64_t flops = kernel(&sink, kComputeIterations);
    benchmark::DoNotOptimize(sink);
    return flops;
  });
}
BENCHMARK_CAPTURE(BM_compute_fp32, scalar, compute_kernel_f32_scalar, true);
BENCHMARK_CAPTURE(BM_compute_fp32, sse, compute_kernel_f32_sse, true);
BENCHMARK_CAPTURE(BM_compute_fp32, avx, compute_kernel_f32_avx, simd_capabilities().avx);
BENCHMARK_CAPTURE(BM_compute_fp32, avx2, compute_kernel_f32_avx2, simd_capabilities().avx2);
BENCHMARK_CAPTURE(BM_compute_fp32, avx512, compute_kernel_f32_avx512,
                  simd_capabilities().avx512f);

// A single generator with the fixed seed 7 gives the same sequence in every process, but what each
// benchmark draws depends on which benchmarks drew before it.
std::mt19937& generator() {
  static std::mt19937 g(7);
  return g;
}

float random_unit() {
  return std::uniform_real_distribution<float>(-1.0f, 1.0f)(generator());
}

// kIsRate divides by elapsed time and kInvert flips the result. For example, 32768 floats over
// 1000 iterations in 0.0328 s give 32,768,000 elements, a counter of 0.032768, a rate of about
// 0.999, and about 1.0 ns per element.
void report_elements(benchmark::State& state, std::uint64_t count) {
  const double elements = static_cast<double>(count) * static_cast<double>(state.iterations());
  state.counters["ns/elem"] = benchmark::Counter(
      elements / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["cycles/elem"] = benchmark::Counter(
      elements / core_hz(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_pass_f32(benchmark::State& state) {
  const std::uint64_t n = kArrayBytes / sizeof(float);
  std::vector<float> a(n), b(n);
  for (std::uint64_t i = 0; i < n; ++i) a[i] = random_unit(), b[i] = random_unit();
  for (auto _ : state) benchmark::DoNotOptimize(madd_pass_f32(a.data(), b.data(), n, 1));
  report_elements(state, n);
}
BENCHMARK(BM_pass_f32);

void BM_pass_f64(benchmark::State& state) {
  const std::uint64_t n = kArrayBytes / sizeof(double);
  std::vector<double> a(n), b(n);
  for (std::uint64_t i = 0; i < n; ++i) a[i] = random_unit(), b[i] = random_unit();
  for (auto _ : state) benchmark::DoNotOptimize(madd_pass_f64(a.data(), b.data(), n, 1));
  report_elements(state, n);
}
BENCHMARK(BM_pass_f64);

void BM_pass_f16(benchmark::State& state) {
  const std::uint64_t n = kArrayBytes / sizeof(std::uint16_t);
  std::vector<std::uint16_t> a(n), b(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    // The inputs are random floats in [-1, 1], rounded to half precision by float_to_half.
    a[i] = float_to_half(random_unit());
    b[i] = float_to_half(random_unit());
  }
  for (auto _ : state) benchmark::DoNotOptimize(madd_pass_f16(a.data(), b.data(), n, 1));
  report_elements(state, n);
}
BENCHMARK(BM_pass_f16);

void BM_pass_i8(benchmark::State& state) {
  const std::uint64_t n = kArrayBytes;
  std::vector<std::int8_t> a(n), b(n);
  // The int8 inputs cover the full range from -128 to 127.
  std::uniform_int_distribution<int> byte(-128, 127);
  for (std::uint64_t i = 0; i < n; ++i) {
    a[i] = static_cast<std::int8_t>(byte(generator()));
    b[i] = static_cast<std::int8_t>(byte(generator()));
  }
  for (auto _ : state) benchmark::DoNotOptimize(madd_pass_i8(a.data(), b.data(), n, 1));
  report_elements(state, n);
}
BENCHMARK(BM_pass_i8);

void BM_pass_fp4(benchmark::State& state) {
  const std::uint64_t n = kArrayBytes * 2;
  Fp4Array a(n), b(n);
  // The random floats are stored through set into each FP4 array.
  for (std::uint64_t i = 0; i < n; ++i) a.set(i, random_unit()), b.set(i, random_unit());
  for (auto _ : state) benchmark::DoNotOptimize(madd_pass_fp4(a, b, n, 1));
  report_elements(state, n);
}
BENCHMARK(BM_pass_fp4);

}  // namespace
}  // namespace vantorel

// BENCHMARK_MAIN supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
