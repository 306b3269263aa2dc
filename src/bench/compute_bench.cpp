/*
 * Runs the scalar FP64 and SIMD FP32 throughput tests and turns their rates into scores.
 * run_compute_benchmark works out a thread count and, when a warm-up time is given, runs the FP64
 * kernel on every worker first. It then runs a one-thread and an all-threads test of each kind
 * while a frequency sampler spans them; the SIMD pair runs only when the hardware has SIMD. Each
 * test goes through run_counted, which counts the kernel's returned work over fixed batches and
 * measures the core clock right before and after under that kernel's load. One-thread tests are
 * pinned by SingleCorePin for their duration; scores and per-cycle figures are derived last, from
 * the finished results.
 */
#include "bench/compute_bench.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "bench/kernels.hpp"
#include "exec/clock.hpp"
#include "exec/core_clock.hpp"
#include "exec/load_watch.hpp"
#include "exec/progress.hpp"
#include "exec/worker_pool.hpp"
#include "platform/cpu_features.hpp"
#include "platform/topology.hpp"

namespace vantorel {
namespace {

// A test can run past its duration by up to one batch of this many iterations, since the deadline
// and stop flag are checked only between calls.
constexpr std::uint64_t kBatchIterations = 1'000'000;
constexpr std::uint64_t kWarmupBatchIterations = 100'000;
// The FP64 kernel's counted flops divided by this give the iterations reported.
constexpr std::uint64_t kFp64OpsPerIteration = 16;
// Passed to the frequency sampler that runs across all the tests.
constexpr std::uint64_t kSamplerIntervalMs = 50;

// Truncation toward zero that saturates instead of overflowing; NaN scores 0.
std::int32_t truncate_score(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  // Compared as doubles before the cast, because converting a value outside int32's range is
  // undefined; e.g. 3e9 gives INT32_MAX and -7.9 gives -7.
  if (t >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (t <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(t);
}

double rate_gflops(std::uint64_t ops, double seconds) {
  // A clock that did not advance gives no rate rather than an infinite or NaN one.
  return seconds > 0.0 ? static_cast<double>(ops) / seconds / 1e9 : 0.0;
}

// The processors a one-thread test may use: the set-up's socket list, else every usable one.
std::vector<std::uint32_t> allowed_processors(const ComputeThreadSetup& setup) {
  // A negative socket or an empty id list means no socket restriction.
  if (setup.socket < 0 || setup.core_ids.empty()) return usable_processors();
  std::vector<std::uint32_t> allowed;
  for (const std::int32_t id : setup.core_ids) {
    // Negative ids in the list are skipped.
    if (id >= 0) allowed.push_back(static_cast<std::uint32_t>(id));
  }
  return allowed;
}

// Tries each candidate in order and keeps the first pin that succeeds; with no candidates it tries
// processor 0, and if every pin fails it tries the first candidate once more and ignores the
// result.
void pin_to_performance_core(const ComputeThreadSetup& setup) {
  const std::vector<std::uint32_t> cores =
      single_core_candidates(performance_core_processors(), allowed_processors(setup));
  if (cores.empty()) {
    (void)pin_current_thread(0);
    return;
  }
  for (const std::uint32_t processor : cores) {
    if (pin_current_thread(processor) == AffinityStatus::Success) return;
  }
  (void)pin_current_thread(cores.front());
}

// Pins the calling thread for a one-thread test and gives it its own mask back afterwards,
// so that pools made later do not inherit the single processor.
class SingleCorePin {
 public:
  // The mask is read before pinning, so the destructor restores what the thread had, whatever the
  // pin did.
  explicit SingleCorePin(const ComputeThreadSetup& setup) : saved_(current_thread_processors()) {
    pin_to_performance_core(setup);
  }
  ~SingleCorePin() { (void)set_current_thread_processors(saved_); }
  SingleCorePin(const SingleCorePin&) = delete;
  SingleCorePin& operator=(const SingleCorePin&) = delete;

 private:
  std::vector<std::uint32_t> saved_;
};

// Calls `kernel` in fixed batches until the deadline (one thread) or the stop flag (n
// threads); the clock and the flag are looked at only between batches.
template <class Scratch>
void run_counted(std::uint64_t (*kernel)(Scratch*, std::uint64_t), std::uint32_t n,
                 const ComputeThreadSetup& setup, double duration_sec, ComputeTestResult& out) {
  const ProgressPhase progress("Compute test: " + out.name, duration_sec);
  // The clock is measured right after a batch of the kernel, under the load of the test.
  const std::function<void()> load = [kernel] {
    Scratch scratch{};
    kernel(&scratch, kBatchIterations);
    // The volatile copy keeps the batch's result live, so the compiler cannot drop the kernel call
    // as unused.
    volatile Scratch sink = scratch;
    (void)sink;
  };
  // The calling thread runs the test itself; n of 0 is treated as one thread.
  if (n <= 1) {
    Scratch scratch{};
    std::uint64_t count = 0;
    const double clock_before = measure_core_clock_mhz(load);
    const LoadWatch watch(current_thread_processors());
    const std::int64_t t0 = clock_now_ns();
    // Deadline in nanoseconds as a double: with t0 = 1e12 and 5 s it is 1.000005e12, and the loop
    // ends after the first batch that finishes past it.
    const double deadline = static_cast<double>(t0) + duration_sec * 1e9;
    while (static_cast<double>(clock_now_ns()) < deadline) {
      count += kernel(&scratch, kBatchIterations);
    }
    const std::int64_t t1 = clock_now_ns();
    out.load = watch.finish();
    const double clock_after = measure_core_clock_mhz(load);
    out.clock_mhz = mean_clock_mhz({clock_before, clock_after});
    out.clock_before_mhz = clock_before;
    out.clock_after_mhz = clock_after;
    volatile Scratch sink = scratch;
    (void)sink;
    // The span covers exactly the batches counted, including the one that crossed the deadline, so
    // the overrun does not skew the rate.
    out.time_sec = elapsed_seconds(t0, t1);
    out.total_flops = count;
    return;
  }

  // One cache line per slot: a slot is written at the end of every batch.
  struct alignas(64) Slot {
    std::uint64_t count = 0;
    Scratch scratch{};
  };
  // Declared before the pool, so they outlive the workers that use them on every way out.
  std::vector<Slot> slots(n);
  std::atomic<bool> stop{false};
  WorkerPool pool(n, setup.core_ids);
  // The before-clock is taken on the pool's workers before t0, so its time is not counted in the
  // test.
  std::vector<double> clocks = measure_core_clock_on_workers(pool, n, load);
  out.clock_before_mhz = mean_clock_mhz(clocks);

  const LoadWatch watch(pool.processors());
  const std::int64_t t0 = clock_now_ns();
  for (std::uint32_t i = 0; i < n; ++i) {
    Slot* slot = &slots[i];
    // Each worker sums in a local and writes its slot once at the end; the acquire load pairs with
    // the release store after the sleep.
    pool.submit([kernel, slot, &stop] {
      std::uint64_t sum = 0;
      while (!stop.load(std::memory_order_acquire)) {
        sum += kernel(&slot->scratch, kBatchIterations);
      }
      slot->count = sum;
    });
  }
  // The main thread only sleeps; t1 is read after wait_all, so the span includes every worker's
  // last batch past the stop.
  sleep_seconds(duration_sec);
  stop.store(true, std::memory_order_release);
  pool.wait_all();
  const std::int64_t t1 = clock_now_ns();
  out.load = watch.finish();
  const std::vector<double> clocks_after = measure_core_clock_on_workers(pool, n, load);
  out.clock_after_mhz = mean_clock_mhz(clocks_after);
  clocks.insert(clocks.end(), clocks_after.begin(), clocks_after.end());
  // clock_mhz averages every before and after reading together, not the two means.
  out.clock_mhz = mean_clock_mhz(clocks);

  out.time_sec = elapsed_seconds(t0, t1);
  for (const Slot& slot : slots) out.total_flops += slot.count;
}

}  // namespace

// Only the scalar FP64 rates count, and overall is built from the already truncated scores: single
// 2.0 and all 20.0 GFLOPS give speedup 10, st 200, mt 2000 and overall 2000 x 0.7 + 200 x 0.3 =
// 1460.
ComputeScores compute_scores(double single_core_gflops, double all_cores_gflops) {
  ComputeScores scores;
  scores.mt_speedup = single_core_gflops > 0.0 ? all_cores_gflops / single_core_gflops : 0.0;
  scores.st_score = truncate_score(100.0 * single_core_gflops);
  scores.mt_score = truncate_score(100.0 * all_cores_gflops);
  scores.overall_score = truncate_score(static_cast<double>(scores.mt_score) * 0.7 +
                                        static_cast<double>(scores.st_score) * 0.3);
  return scores;
}

double flops_per_cycle(const ComputeTestResult& test) {
  if (!(test.clock_mhz > 0.0) || test.threads == 0) return 0.0;
  // clock_mhz / 1e3 is GHz: 64 GFLOPS over 8 threads at 4000 MHz gives 64 / 8 / 4 = 2 flops per
  // cycle. The negated test above also rejects a NaN clock.
  return test.gflops / static_cast<double>(test.threads) / (test.clock_mhz / 1e3);
}

MeasuredWork measured_work(const ComputeResult& result) {
  MeasuredWork measured;
  measured.clock_mhz_single = result.single_core.clock_mhz;
  measured.clock_mhz_all = result.all_cores.clock_mhz;
  measured.fp64_flops_per_cycle = flops_per_cycle(result.single_core);
  if (result.simd_available) {
    measured.simd_fp32_flops_per_cycle = flops_per_cycle(result.simd_single);
  }
  return measured;
}

ComputeCoreCounts compute_core_counts(const ComputeThreadSetup& setup) {
  ComputeCoreCounts counts;
  if (setup.socket < 0 || setup.core_ids.empty()) {
    counts.logical_cores = logical_processor_count();
    const std::int32_t physical = detect_cpu_info().physical_cores;
    if (physical > 0) {
      counts.physical_cores = static_cast<std::uint32_t>(physical);
    } else {
      // Without a detected physical count, half the logical count is taken, but at least one: 16
      // logical gives 8, 1 gives 1, and 0 is first raised to 1.
      const std::uint32_t logical = counts.logical_cores == 0 ? 1 : counts.logical_cores;
      counts.physical_cores = logical / 2 == 0 ? logical : logical / 2;
    }
    return counts;
  }
  counts.logical_cores = static_cast<std::uint32_t>(setup.core_ids.size());
  // With a socket chosen, the list's length is halved the same way without asking the hardware: 12
  // ids give 6.
  counts.physical_cores =
      counts.logical_cores / 2 == 0 ? counts.logical_cores : counts.logical_cores / 2;
  return counts;
}

ComputeTestResult run_scalar_fp64_test(const ComputeThreadSetup& setup, std::uint32_t threads,
                                       double duration_sec, bool pin) {
  ComputeTestResult out;
  out.name = threads == 1 ? "Single-Core" : "All-Cores";
  out.type = "scalar_fp64";
  out.threads = threads;
  std::optional<SingleCorePin> pinned;
  // Only a one-thread run is pinned, and only when asked and affinity is supported; the optional
  // keeps the pin in force until the function returns.
  if (threads == 1 && pin && affinity_supported()) pinned.emplace(setup);
  run_counted<double>(compute_kernel, threads, setup, duration_sec, out);
  out.iterations = out.total_flops / kFp64OpsPerIteration;
  out.gflops = rate_gflops(out.total_flops, out.time_sec);
  return out;
}

ComputeTestResult run_simd_fp32_test(const ComputeThreadSetup& setup, std::uint32_t threads,
                                     double duration_sec) {
  ComputeTestResult out;
  out.name = threads == 1 ? "SIMD Single" : "SIMD Multi";
  out.type = "simd_fp32";
  out.threads = threads;
  const ComputeF32Kernel kernel = simd_test_kernel();
  // On the same processor as the single-core test.
  std::optional<SingleCorePin> pinned;
  if (threads == 1 && affinity_supported()) pinned.emplace(setup);
  run_counted<float>(kernel, threads, setup, duration_sec, out);
  // No ops-per-iteration figure is applied to the FP32 kernels, so iterations stays 0.
  out.iterations = 0;
  out.gflops = rate_gflops(out.total_flops, out.time_sec);
  return out;
}

ComputeF32Kernel simd_test_kernel() {
  // Fetched either way, so the dispatcher starts (and logs) as it always does.
  const ComputeF32Kernel dispatched = RuntimeDispatcher::compute_f32_kernel();
  return kernel_selection().force_scalar ? RuntimeDispatcher::variant_for_level(SimdLevel::Scalar)
                                         : dispatched;
}

ComputeResult run_compute_benchmark(const ComputeThreadSetup& setup, double warmup_sec,
                                    double duration_sec) {
  ComputeResult result;
  const ComputeCoreCounts counts = compute_core_counts(setup);
  result.logical_cores = counts.logical_cores;
  result.physical_cores = counts.physical_cores;
  result.test_duration_sec = duration_sec;
  result.architecture = "x86_64";

  const SimdLevel level = best_simd_level(simd_capabilities());
  // simd_level names the kernel actually run (Scalar under force_scalar), while simd_available
  // follows the hardware, so the SIMD tests still run, with the scalar FP32 kernel.
  const SimdLevel measured = kernel_selection().force_scalar ? SimdLevel::Scalar : level;
  result.simd_level = simd_level_name(static_cast<std::uint32_t>(measured));
  result.simd_available = level != SimdLevel::Scalar;

  // A thread count of 0 means one thread per processor of the set-up, as the pool reads it.
  std::uint32_t threads = setup.thread_count > 0 ? static_cast<std::uint32_t>(setup.thread_count)
                          : !setup.core_ids.empty()
                              ? static_cast<std::uint32_t>(setup.core_ids.size())
                              : static_cast<std::uint32_t>(usable_processors().size());
  // Zero here only when no processor is reported usable.
  if (threads == 0) threads = 1;

  result.warmup_seconds = warmup_sec;
  // The warm-up uses its own pool on the same core list and keeps no results; that pool is gone
  // before the tests build theirs.
  if (warmup_sec > 0.0) {
    const ProgressPhase progress("Compute test: warmup", warmup_sec);
    std::atomic<bool> stop{false};
    // One cache line per thread's accumulator, so workers do not write to a shared line.
    struct alignas(64) Scratch {
      double value = 0.0;
    };
    std::vector<Scratch> scratch(threads);
    WorkerPool pool(threads, setup.core_ids);
    for (std::uint32_t i = 0; i < threads; ++i) {
      double* slot = &scratch[i].value;
      pool.submit([slot, &stop] {
        while (!stop.load(std::memory_order_acquire)) {
          compute_kernel(slot, kWarmupBatchIterations);
        }
      });
    }
    sleep_seconds(warmup_sec);
    stop.store(true, std::memory_order_release);
    pool.wait_all();
  }

  // One sampler spans all tests, so its statistics mix the one-thread and all-thread phases.
  FrequencySampler sampler;
  sampler.start(kSamplerIntervalMs);
  result.single_core = run_scalar_fp64_test(setup, 1, duration_sec, true);
  result.all_cores = run_scalar_fp64_test(setup, threads, duration_sec, false);
  if (result.simd_available) {
    result.simd_single = run_simd_fp32_test(setup, 1, duration_sec);
    result.simd_multi = run_simd_fp32_test(setup, threads, duration_sec);
  }
  sampler.stop();
  result.frequency = sampler.stats();

  const ComputeScores scores = compute_scores(result.single_core.gflops, result.all_cores.gflops);
  result.mt_speedup = scores.mt_speedup;
  result.st_score = scores.st_score;
  result.mt_score = scores.mt_score;
  result.overall_score = scores.overall_score;
  result.measured = measured_work(result);
  return result;
}

}  // namespace vantorel
