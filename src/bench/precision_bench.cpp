/*
 * Measures how fast a pass kernel runs over two 128 KiB arrays of each element type, on every
 * worker thread at once. run() fills the arrays from the process-wide generator, makes untimed
 * single-pass calls, then hands a typed kernel to a measure() overload. measure() wraps it in a
 * lambda for measure_calls(), which times one call per worker per repeat and turns the repeat
 * times into FLOP, bandwidth and update rates. progress_ points at run()'s ProgressPhase only
 * while run() is active, and one PrecisionBenchmark keeps its worker pool for every type it runs.
 */
#include "bench/precision_bench.hpp"

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>

#include "bench/kernels.hpp"
#include "exec/clock.hpp"
#include "exec/load_watch.hpp"
#include "exec/progress.hpp"
#include "exec/worker_pool.hpp"

namespace vantorel {
namespace {

// Single-pass calls made on the calling thread before timing, so the timed repeats do not include
// the first reads of the freshly filled arrays.
constexpr int kUntimedCalls = 10;
// Operations credited to each element per pass; one worker's float call counts 32768 * 5000 * 2 =
// 327,680,000 of them.
constexpr std::uint64_t kOpsPerElement = 2;

// Maps a 15-bit draw linearly onto [-1, 1]: 0 gives -1, 32767 gives 1, 16384 gives about 0.00003.
float uniform_f32(std::uint32_t r) { return static_cast<float>(r) / 32767.0f * 2.0f - 1.0f; }

double uniform_f64(std::uint32_t r) { return static_cast<double>(r) / 32767.0 * 2.0 - 1.0; }

// a[i] takes the first draw of each pair, b[i] the second.
template <class Element, class Convert>
void fill_pairs(std::vector<Element>& a, std::vector<Element>& b, Convert convert) {
  // The shared generator continues from earlier fills, and draws alternate between a and b.
  Random15& random = process_random15();
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::uint32_t r1 = random.next();
    const std::uint32_t r2 = random.next();
    a[i] = convert(r1);
    b[i] = convert(r2);
  }
}

}  // namespace

// The uint32_t arithmetic wraps, which gives the mod 2^32; from state 1 the first draw is 2745024
// >> 16 = 41.
std::uint32_t Random15::next() {
  state = state * 214013u + 2531011u;
  return (state >> 16) & 0x7FFFu;
}

// Built on first use and kept for the life of the process.
Random15& process_random15() {
  static Random15 generator;
  return generator;
}

double repeat_seconds(const std::vector<std::int64_t>& starts_ns,
                      const std::vector<std::int64_t>& ends_ns) {
  // Without readings there is no span; a time of 0 leaves measure_calls' rates at 0.
  if (starts_ns.empty() || ends_ns.empty()) return 0.0;
  return elapsed_seconds(*std::min_element(starts_ns.begin(), starts_ns.end()),
                         *std::max_element(ends_ns.begin(), ends_ns.end()));
}

// 131072 bytes give 32768 floats, 16384 doubles, 65536 halves, 131072 INT8 values and 262144 FP4
// codes, two to a byte.
std::uint64_t precision_element_count(PrecisionType type) {
  switch (type) {
    case PrecisionType::Float:
      return kPrecisionArrayBytes / sizeof(float);
    case PrecisionType::Double:
    case PrecisionType::FP64:
      return kPrecisionArrayBytes / sizeof(double);
    case PrecisionType::FP16:
      return kPrecisionArrayBytes / sizeof(std::uint16_t);
    case PrecisionType::INT8:
      return kPrecisionArrayBytes;
    case PrecisionType::FP4:
      return kPrecisionArrayBytes * 2;
  }
  // Reached only for a value outside the listed types.
  return 0;
}

PrecisionBenchmark::PrecisionBenchmark(const BenchConfig& config_in, const CpuInfo& cpu_in)
    : config(config_in), cpu(cpu_in), plan(build_placement_plan(config_in)) {
  const std::uint32_t threads =
      plan.thread_count > 0 ? static_cast<std::uint32_t>(plan.thread_count) : 0u;
  // The pool is created once here and serves every measurement of this object.
  pool_ = std::make_unique<WorkerPool>(threads, plan.core_ids);
}

PrecisionBenchmark::~PrecisionBenchmark() = default;

std::uint32_t PrecisionBenchmark::worker_count() const { return pool_->worker_count(); }

// Each repeat runs `call` once in every worker slot. Rates use the mean time for the averages and
// the fastest repeat for gflops_max; bandwidth counts both arrays read once per pass per worker.
template <class Call>
BenchResult PrecisionBenchmark::measure_calls(const Call& call, std::uint64_t count,
                                              std::uint64_t passes, std::uint64_t ops_per_element) {
  const std::uint32_t repeats = config.repeats;
  const std::uint32_t workers = pool_->worker_count();

  BenchResult result;
  result.iterations = passes;
  result.times.reserve(repeats);

  // A repeat lasts from the first call's start to the last call's end on the one clock: with
  // more threads than processors the calls do not run side by side, and the time a thread
  // waited for a processor before its call began belongs to the repeat.
  std::vector<std::int64_t> starts(workers, 0);
  // Indexed by the slot run_on_every_worker passes; each slot overwrites its own entries in every
  // repeat.
  std::vector<std::int64_t> ends(workers, 0);
  // Created before the first repeat and finished after the last, so the load figures span all
  // repeats.
  const LoadWatch watch(pool_->processors());
  for (std::uint32_t repeat = 0; repeat < repeats; ++repeat) {
    run_on_every_worker(*pool_, [&](std::uint32_t slot) {
      starts[slot] = clock_now_ns();
      call();
      ends[slot] = clock_now_ns();
    });
    result.times.push_back(repeat_seconds(starts, ends));
    // progress_ is set only inside run(), so direct measure() calls show no progress.
    if (progress_ != nullptr) progress_->step();
  }
  result.load = watch.finish();

  result.time_avg = mean_of(result.times);
  result.time_min = min_of(result.times);
  result.time_stddev = stddev_of(result.times);

  // Example: 4 workers, 32768 floats, 5000 passes and 2 operations give 1,310,720,000,000.
  result.total_flops = std::uint64_t{workers} * count * passes * ops_per_element;
  const double flops = static_cast<double>(result.total_flops);
  // With a mean time of 0 (no repeats, or no clock advance) every rate stays 0.
  if (result.time_avg > 0.0) {
    result.gflops_avg = flops / result.time_avg / 1e9;
    // Every call reads both whole arrays once per pass.
    const double bytes = 2.0 * static_cast<double>(kPrecisionArrayBytes) *
                         static_cast<double>(passes) * static_cast<double>(workers);
    // One float worker at 5000 passes reads 2 * 131072 * 5000 = 1,310,720,000 bytes.
    result.bandwidth_gbs = bytes / result.time_avg / 1e9;
    const double updates =
        static_cast<double>(count) * static_cast<double>(passes) * static_cast<double>(workers);
    result.mlups_avg = updates / result.time_avg / 1e6;
  }
  if (result.time_min > 0.0) result.gflops_max = flops / result.time_min / 1e9;
  return result;
}

BenchResult PrecisionBenchmark::measure(KernelF32 kernel, const float* a, const float* b,
                                        std::uint64_t count, std::uint64_t passes,
                                        std::uint64_t ops_per_element) {
  // Kernel and pointers are captured by value; the volatile store keeps the call's result in use,
  // so the call cannot be dropped as dead code.
  return measure_calls(
      [=] {
        volatile float sink = kernel(a, b, count, passes);
        (void)sink;
      },
      count, passes, ops_per_element);
}

BenchResult PrecisionBenchmark::measure(KernelF64 kernel, const double* a, const double* b,
                                        std::uint64_t count, std::uint64_t passes,
                                        std::uint64_t ops_per_element) {
  return measure_calls(
      [=] {
        volatile double sink = kernel(a, b, count, passes);
        (void)sink;
      },
      count, passes, ops_per_element);
}

BenchResult PrecisionBenchmark::measure(KernelF16 kernel, const std::uint16_t* a,
                                        const std::uint16_t* b, std::uint64_t count,
                                        std::uint64_t passes, std::uint64_t ops_per_element) {
  return measure_calls(
      [=] {
        volatile float sink = kernel(a, b, count, passes);
        (void)sink;
      },
      count, passes, ops_per_element);
}

BenchResult PrecisionBenchmark::measure(KernelI8 kernel, const std::int8_t* a, const std::int8_t* b,
                                        std::uint64_t count, std::uint64_t passes,
                                        std::uint64_t ops_per_element) {
  return measure_calls(
      [=] {
        volatile std::int64_t sink = kernel(a, b, count, passes);
        (void)sink;
      },
      count, passes, ops_per_element);
}

BenchResult PrecisionBenchmark::measure(KernelFp4 kernel, const Fp4Array& a, const Fp4Array& b,
                                        std::uint64_t count, std::uint64_t passes,
                                        std::uint64_t ops_per_element) {
  return measure_calls(
      [=, &a, &b] {
        volatile float sink = kernel(a, b, count, passes);
        (void)sink;
      },
      count, passes, ops_per_element);
}

PrecisionResult PrecisionBenchmark::run(PrecisionType type) { return run(type, kPrecisionPasses); }

PrecisionResult PrecisionBenchmark::run(PrecisionType type, std::uint64_t passes) {
  // Shown only for a type whose measurement lasts more than a second; the bar counts repeats.
  ProgressPhase progress(precision_display_name(type, true), 0.0, 1.0, config.repeats);
  // Detach is declared after progress, so on any exit, including an exception, progress_ is
  // cleared before the ProgressPhase it points at is destroyed.
  progress_ = &progress;
  struct Detach {
    ProgressPhase*& slot;
    ~Detach() { slot = nullptr; }
  } detach{progress_};
  PrecisionResult out;
  out.type = type;
  out.fp16_emulated = true;
  out.info = precision_info(type);
  out.mode = BenchMode::Compute;

  // Fixed by type: the pass count changes the work per call, never the array size.
  const std::uint64_t count = precision_element_count(type);
  const std::size_t n = static_cast<std::size_t>(count);
  switch (type) {
    case PrecisionType::Float: {
      std::vector<float> a(n), b(n);
      fill_pairs(a, b, uniform_f32);
      for (int i = 0; i < kUntimedCalls; ++i) {
        volatile float sink = madd_pass_f32(a.data(), b.data(), count, 1);
        (void)sink;
      }
      out.result = measure(madd_pass_f32, a.data(), b.data(), count, passes, kOpsPerElement);
      break;
    }
    case PrecisionType::Double:
    case PrecisionType::FP64: {
      std::vector<double> a(n), b(n);
      fill_pairs(a, b, uniform_f64);
      for (int i = 0; i < kUntimedCalls; ++i) {
        volatile double sink = madd_pass_f64(a.data(), b.data(), count, 1);
        (void)sink;
      }
      out.result = measure(madd_pass_f64, a.data(), b.data(), count, passes, kOpsPerElement);
      break;
    }
    case PrecisionType::FP16: {
      std::vector<std::uint16_t> a(n), b(n);
      fill_pairs(a, b, [](std::uint32_t r) { return float_to_half(uniform_f32(r)); });
      for (int i = 0; i < kUntimedCalls; ++i) {
        volatile float sink = madd_pass_f16(a.data(), b.data(), count, 1);
        (void)sink;
      }
      out.result = measure(madd_pass_f16, a.data(), b.data(), count, passes, kOpsPerElement);
      break;
    }
    case PrecisionType::INT8: {
      std::vector<std::int8_t> a(n), b(n);
      // Example: draw 41 gives 41 % 256 - 128 = -87; the range is -128 to 127.
      fill_pairs(a, b, [](std::uint32_t r) {
        return static_cast<std::int8_t>(static_cast<int>(r % 256u) - 128);
      });
      for (int i = 0; i < kUntimedCalls; ++i) {
        volatile std::int64_t sink = madd_pass_i8(a.data(), b.data(), count, 1);
        (void)sink;
      }
      out.result = measure(madd_pass_i8, a.data(), b.data(), count, passes, kOpsPerElement);
      break;
    }
    case PrecisionType::FP4: {
      // Values in [-1, 1] encode only to magnitudes 0, 0.5 and 1, with either sign.
      Fp4Array a(count), b(count);
      Random15& random = process_random15();
      // Draws alternate between a and b in the same order as fill_pairs.
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint32_t r1 = random.next();
        const std::uint32_t r2 = random.next();
        a.set(i, uniform_f32(r1));
        b.set(i, uniform_f32(r2));
      }
      for (int i = 0; i < kUntimedCalls; ++i) {
        volatile float sink = madd_pass_fp4(a, b, count, 1);
        (void)sink;
      }
      out.result = measure(madd_pass_fp4, a, b, count, passes, kOpsPerElement);
      break;
    }
  }
  return out;
}

PrecisionResult run_single_precision(PrecisionType type, const BenchConfig& config,
                                     const CpuInfo& cpu) {
  // A new benchmark, and so a new worker pool, for each call.
  PrecisionBenchmark bench(config, cpu);
  return bench.run(type);
}

PrecisionComparison run_precision_comparison(const BenchConfig& config, const CpuInfo& cpu,
                                             bool progress) {
  return run_precision_comparison(config, cpu, progress, kPrecisionPasses);
}

PrecisionComparison run_precision_comparison(const BenchConfig& config, const CpuInfo& cpu,
                                             bool progress, std::uint64_t passes) {
  // Double is left out: FP64 already measures the same kernel.
  static constexpr PrecisionType kOrder[] = {PrecisionType::FP64, PrecisionType::Float,
                                             PrecisionType::FP16, PrecisionType::INT8,
                                             PrecisionType::FP4};
  // One pool serves all five types; the generator carries over, so each type's values depend on
  // the fills before it.
  PrecisionBenchmark bench(config, cpu);
  PrecisionComparison comparison;
  comparison.use_color = true;
  for (const PrecisionType type : kOrder) {
    if (progress) {
      // std::endl flushes, so the line appears before the type's measurement begins.
      std::cout << "Running benchmark for " << precision_display_name(type, true) << "..." << std::endl;
    }
    comparison.results.push_back(bench.run(type, passes));
  }
  return comparison;
}

}  // namespace vantorel
