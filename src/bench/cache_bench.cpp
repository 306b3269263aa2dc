#include "bench/cache_bench.hpp"

#include <immintrin.h>

#include <cstdint>
#include <limits>
#include <new>

#include "exec/clock.hpp"
#include "exec/load_watch.hpp"
#include "exec/worker_pool.hpp"
#include "platform/placement.hpp"

namespace vantorel {
namespace {

constexpr std::uint64_t kDefaultL1 = 32768;
constexpr std::uint64_t kDefaultL2 = 262144;
constexpr std::uint64_t kDefaultL3 = 8388608;
constexpr std::uint64_t kMinElements = 64;
constexpr std::uint64_t kBytesPerElement = 12;  // one float in each of A, B and C
constexpr int kUntimedRuns = 2;

// One pass over an L1 or L2 slice is shorter than a pool dispatch; a timed run repeats
// the passes inside one dispatch until it lasts this long, so the dispatch, the wake-up
// and the clock reads stay far below 1% of what is timed.
constexpr double kMinTimedRunSec = 0.01;
constexpr std::uint64_t kMaxPasses = std::uint64_t{1} << 30;

// A load whose address matches a pending store in its low 12 bits waits for that store
// (4K aliasing). With A, B and C at nearby offsets within their pages, the stores to C
// stalled the loads of A and B and the L1 rate halved or not depending on where the
// allocator happened to put the arrays. Each array therefore starts at its own offset in
// a page: C lies 2 KiB past A and 1 KiB past B, far from any store still in flight.
constexpr std::size_t kPageBytes = 4096;
constexpr std::size_t kPageOffsetA = 0;
constexpr std::size_t kPageOffsetB = 1024;
constexpr std::size_t kPageOffsetC = 2048;
static_assert(kPageOffsetB % 64 == 0 && kPageOffsetC % 64 == 0, "arrays stay line-aligned");

struct PageAlignedDelete {
  void operator()(void* p) const { ::operator delete (p, std::align_val_t{kPageBytes}); }
};

// n floats starting `page_offset` bytes into a page; empty when the memory is not there.
class FloatArray {
 public:
  FloatArray(std::uint64_t n, std::size_t page_offset) {
    if (n > (std::numeric_limits<std::size_t>::max() - kPageBytes) / sizeof(float)) return;
    const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(float) + page_offset;
    block_.reset(::operator new (bytes, std::align_val_t{kPageBytes}, std::nothrow));
    if (block_) data_ = reinterpret_cast<float*>(static_cast<char*>(block_.get()) + page_offset);
  }
  explicit operator bool() const { return data_ != nullptr; }
  float* get() const { return data_; }

 private:
  std::unique_ptr<void, PageAlignedDelete> block_;
  float* data_ = nullptr;
};

std::uint64_t array_elements(double cache_bytes) {
  const auto n = static_cast<std::uint64_t>(cache_bytes * 0.75 / 12.0);
  return n < kMinElements ? kMinElements : n;
}

CacheLevelPlan make_plan(std::int32_t level, std::uint64_t elements, std::uint64_t cache_bytes) {
  CacheLevelPlan plan;
  plan.level = level;
  plan.elements = elements;
  plan.cache_size_bytes = cache_bytes;
  plan.data_size_bytes = kBytesPerElement * elements;
  plan.fits_in_cache =
      static_cast<double>(plan.data_size_bytes) <= static_cast<double>(cache_bytes) * 0.8;
  return plan;
}

bool overlaps(const float* x, const float* y, std::uint64_t n) {
  const auto px = reinterpret_cast<std::uintptr_t>(x);
  const auto py = reinterpret_cast<std::uintptr_t>(y);
  const std::uintptr_t bytes = static_cast<std::uintptr_t>(n) * sizeof(float);
  return px < py + bytes && py < px + bytes;
}

}  // namespace

CacheSizing size_cache_levels(const CacheInfo& cache) {
  CacheSizing sizing;
  sizing.l1 = cache.l1_data != 0 ? cache.l1_data : kDefaultL1;
  sizing.l2 = cache.l2 != 0 ? cache.l2 : kDefaultL2;
  sizing.l3 = cache.l3 != 0 ? cache.l3 : kDefaultL3;
  std::uint64_t ram_elements = sizing.l3 * 4 / kBytesPerElement;
  if (ram_elements < kMinElements) ram_elements = kMinElements;
  sizing.levels = {
      make_plan(0, array_elements(static_cast<double>(sizing.l1)), sizing.l1),
      make_plan(1, array_elements(static_cast<double>(sizing.l2)), sizing.l2),
      make_plan(2, array_elements(static_cast<double>(sizing.l3)), sizing.l3),
      make_plan(3, ram_elements, sizing.l3 * 4),
  };
  return sizing;
}

void cache_kernel(const CacheKernelParams& params, std::uint64_t begin, std::uint64_t end) {
  if (end <= begin) return;
  float* c = params.c;
  const float* a = params.a;
  const float* b = params.b;
  const float alpha = params.alpha;
  const float beta = params.beta;
  std::uint64_t i = begin;
  const std::uint64_t n = end - begin;
  if (!overlaps(c + begin, a + begin, n) && !overlaps(c + begin, b + begin, n)) {
    const __m256 va = _mm256_set1_ps(alpha);
    const __m256 vb = _mm256_set1_ps(beta);
    // Four vectors per turn, each loaded, combined and stored before the next: at L1 speed
    // the loop's compare and branch would cost a share of the rate, and issuing all loads
    // ahead of the stores measured markedly slower on L2-sized slices.
    // One counted loop with one branch per turn: written as two nested loops, the compiler
    // kept a second compare and branch inside every turn.
    const std::uint64_t blocks_end = begin + (n / 32) * 32;
    for (; i < blocks_end; i += 32) {
      const __m256 x0 = _mm256_mul_ps(va, _mm256_loadu_ps(a + i));
      const __m256 y0 = _mm256_mul_ps(vb, _mm256_loadu_ps(b + i));
      _mm256_storeu_ps(c + i, _mm256_add_ps(x0, y0));
      const __m256 x1 = _mm256_mul_ps(va, _mm256_loadu_ps(a + i + 8));
      const __m256 y1 = _mm256_mul_ps(vb, _mm256_loadu_ps(b + i + 8));
      _mm256_storeu_ps(c + i + 8, _mm256_add_ps(x1, y1));
      const __m256 x2 = _mm256_mul_ps(va, _mm256_loadu_ps(a + i + 16));
      const __m256 y2 = _mm256_mul_ps(vb, _mm256_loadu_ps(b + i + 16));
      _mm256_storeu_ps(c + i + 16, _mm256_add_ps(x2, y2));
      const __m256 x3 = _mm256_mul_ps(va, _mm256_loadu_ps(a + i + 24));
      const __m256 y3 = _mm256_mul_ps(vb, _mm256_loadu_ps(b + i + 24));
      _mm256_storeu_ps(c + i + 24, _mm256_add_ps(x3, y3));
    }
    for (; i + 8 <= end; i += 8) {
      const __m256 x = _mm256_mul_ps(va, _mm256_loadu_ps(a + i));
      const __m256 y = _mm256_mul_ps(vb, _mm256_loadu_ps(b + i));
      _mm256_storeu_ps(c + i, _mm256_add_ps(x, y));
    }
  }
  for (; i < end; ++i) {
    const float x = alpha * a[i];
    const float y = beta * b[i];
    c[i] = x + y;
  }
}

CacheBenchmark::CacheBenchmark(std::uint32_t threads_in, std::uint32_t repeats_in)
    : CacheBenchmark(threads_in, repeats_in, detect_cache_info()) {}

CacheBenchmark::CacheBenchmark(std::uint32_t threads_in, std::uint32_t repeats_in,
                               const CacheInfo& cache_in)
    : threads(threads_in != 0 ? threads_in
                              : static_cast<std::uint32_t>(usable_processors().size())),
      repeats(repeats_in),
      cache(cache_in),
      sizing(size_cache_levels(cache_in)),
      pool_(std::make_unique<WorkerPool>(threads)) {}

CacheBenchmark::~CacheBenchmark() = default;

void CacheBenchmark::run_kernel(const float* a, const float* b, float* c, std::uint64_t n,
                                std::uint64_t passes) {
  if (n == 0) return;
  const CacheKernelParams params{c, 1.5f, a, 0.5f, b};
  const std::vector<IndexRange> ranges = pool_->split_range(n);
  if (ranges.size() == 1) {
    for (std::uint64_t p = 0; p < passes; ++p) cache_kernel(params, 0, n);
    return;
  }
  // Every slice goes to the pool and this thread only waits: the pool's idle workers spin,
  // so a slice run here would share a core with one of them when the pool fills the
  // machine. Each thread keeps its slice for all passes, so it stays in that core's caches.
  for (const IndexRange range : ranges) {
    pool_->submit([params, range, passes] {
      for (std::uint64_t p = 0; p < passes; ++p) cache_kernel(params, range.begin, range.end);
    });
  }
  pool_->wait_all();
}

CacheLevelResult CacheBenchmark::run_level(std::int32_t level) {
  CacheLevelResult row;
  row.level = level;
  if (level < 0 || level >= static_cast<std::int32_t>(sizing.levels.size())) return row;
  const CacheLevelPlan& plan = sizing.levels[static_cast<std::size_t>(level)];
  row.cache_size_bytes = plan.cache_size_bytes;

  const std::uint64_t n = plan.elements;
  FloatArray a(n, kPageOffsetA);
  FloatArray b(n, kPageOffsetB);
  FloatArray c(n, kPageOffsetC);
  if (!a || !b || !c) return row;

  row.data_size_bytes = plan.data_size_bytes;
  row.fits_in_cache = plan.fits_in_cache;

  float* pa = a.get();
  float* pb = b.get();
  float* pc = c.get();
  for (std::uint64_t i = 0; i < n; ++i) {
    const double f = static_cast<double>(i % 100) * 0.01;
    pa[i] = static_cast<float>(1.0 + f);
    pb[i] = static_cast<float>(2.0 - f);
    pc[i] = 0.0f;
  }

  for (int i = 0; i < kUntimedRuns; ++i) run_kernel(pa, pb, pc, n);

  // Untimed as well: doubles the passes per run until a run is long enough.
  std::uint64_t passes = 1;
  for (;;) {
    const std::int64_t t0 = clock_now_ns();
    run_kernel(pa, pb, pc, n, passes);
    const std::int64_t t1 = clock_now_ns();
    if (elapsed_seconds(t0, t1) >= kMinTimedRunSec || passes >= kMaxPasses) break;
    passes *= 2;
  }

  std::vector<double> times;
  times.reserve(repeats);
  const LoadWatch watch(pool_->processors());
  for (std::uint32_t r = 0; r < repeats; ++r) {
    const std::int64_t t0 = clock_now_ns();
    run_kernel(pa, pb, pc, n, passes);
    const std::int64_t t1 = clock_now_ns();
    times.push_back(elapsed_seconds(t0, t1) / static_cast<double>(passes));
  }
  row.load = watch.finish();
  row.spread = repeat_spread(times);
  row.time_avg_sec = mean_of(times);
  row.time_min_sec = min_of(times);
  if (row.time_min_sec > 0.0) {
    row.bandwidth_gbs = static_cast<double>(row.data_size_bytes) / row.time_min_sec / 1e9;
    row.gflops = 3.0 * static_cast<double>(n) / row.time_min_sec / 1e9;
  }
  return row;
}

CacheBenchResult run_cache_benchmark(std::uint32_t threads, std::uint32_t repeats) {
  return run_cache_benchmark(threads, repeats, detect_cache_info());
}

CacheBenchResult run_cache_benchmark(std::uint32_t threads, std::uint32_t repeats,
                                     const CacheInfo& cache) {
  CacheBenchmark bench(threads, repeats, cache);
  CacheBenchResult result;
  result.cache = cache;
  result.threads = bench.threads;
  result.warmup_performed = true;
  result.levels.reserve(bench.sizing.levels.size());
  for (std::int32_t level = 0; level < 4; ++level) result.levels.push_back(bench.run_level(level));
  result.latency = run_cache_latency(bench.sizing, repeats);
  return result;
}

}  // namespace vantorel
