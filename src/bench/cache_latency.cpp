#include "bench/cache_latency.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "bench/cache_bench.hpp"
#include "exec/clock.hpp"
#include "exec/core_clock.hpp"
#include "exec/worker_pool.hpp"
#include "platform/memory.hpp"

namespace vantorel {
namespace {

// A span this long holds thousands of loads even from main memory, so the two clock reads
// around it are far below 1% of it; short against a scheduler's time slice, so that on a busy
// machine some spans run whole.
constexpr double kMinSpanSec = 0.002;
constexpr std::uint32_t kMinSpans = 10;
constexpr std::uint64_t kFirstSpanSteps = 1024;
constexpr std::uint64_t kMaxSpanSteps = std::uint64_t{1} << 36;
// Untimed loads before the first span: a whole turn of the cycle for a working set that a
// cache can hold (it brings every line in), a bounded share of one in main memory.
constexpr std::uint64_t kMaxWarmSteps = std::uint64_t{1} << 21;
// Four 4 KiB pages: the page-local chain takes one page walk per 256 loads.
constexpr std::uint64_t kPageLocalBytes = 16384;
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
constexpr std::size_t kPageBytes = 4096;
constexpr std::uint64_t kMaxLines = std::uint64_t{1} << 32;

// splitmix64: fast, and good enough that no prefetcher finds a pattern in its output.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, bound), bound > 0 (multiply-shift; its bias is below 2^-32 here).
  std::uint64_t below(std::uint64_t bound) {
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(next()) * bound) >> 64);
  }

 private:
  std::uint64_t state_;
};

// Sattolo's shuffle: a[i] = first + i shuffled into a uniformly random permutation with a
// single cycle, read as i -> a[i].
void single_cycle(std::uint32_t* a, std::uint64_t n, std::uint64_t first, Random& random) {
  for (std::uint64_t i = 0; i < n; ++i) a[i] = static_cast<std::uint32_t>(first + i);
  for (std::uint64_t i = n; i-- > 1;) std::swap(a[i], a[random.below(i)]);
}

struct AlignedDelete {
  std::size_t alignment;
  void operator()(void* p) const { ::operator delete (p, std::align_val_t{alignment}); }
};
using Block = std::unique_ptr<void, AlignedDelete>;

Block allocate(std::uint64_t bytes, std::size_t alignment) {
  if (bytes > std::numeric_limits<std::size_t>::max() / 2) return Block(nullptr, {alignment});
  return Block(
      ::operator new (static_cast<std::size_t>(bytes), std::align_val_t{alignment}, std::nothrow),
      AlignedDelete{alignment});
}

// Seconds for `steps` links from *p; *p moves on to where they end. The empty asm statements
// tie the loads to the span: without them the compiler may move the whole chain past the
// second clock read, since nothing outside this file can see the buffer.
double timed_chase(const void*& p, std::uint64_t steps) {
  const void* q = p;
  const std::int64_t t0 = clock_now_ns();
  asm volatile("" : "+r"(q) : : "memory");
  q = chase_chain(q, steps);
  asm volatile("" : "+r"(q) : : "memory");
  const std::int64_t t1 = clock_now_ns();
  p = q;
  return elapsed_seconds(t0, t1);
}

// Time of one load: the fastest of the spans, each of the same number of steps, on the
// calling thread, starting at `chain`.
LoadLatency time_chain(const void* chain, std::uint64_t lines, std::uint32_t repeats) {
  const void* p = chain;
  timed_chase(p, std::min(lines, kMaxWarmSteps));
  std::uint64_t steps = kFirstSpanSteps;
  for (;;) {
    if (timed_chase(p, steps) >= kMinSpanSec || steps >= kMaxSpanSteps) break;
    steps *= 2;
  }
  double best = std::numeric_limits<double>::infinity();
  for (std::uint32_t r = 0; r < std::max(repeats, kMinSpans); ++r) {
    best = std::min(best, timed_chase(p, steps) / static_cast<double>(steps));
  }
  // The last line reached depends on every load before it: keep it, so no load is dropped.
  volatile const void* sink = p;
  (void)sink;
  LoadLatency latency;
  if (!(best > 0.0) || best == std::numeric_limits<double>::infinity()) return latency;
  latency.ns = best * 1e9;
  // Right after the chain, on its thread: the clock the loads were waited for at.
  const double mhz = measure_core_clock_mhz({}, 3);
  if (mhz > 0.0) latency.cycles = latency.ns * mhz / 1000.0;
  return latency;
}

// One chain over `bytes` in `group_bytes` groups; zeros when the memory is not there.
LoadLatency measure_level(std::uint64_t bytes, std::uint64_t group_bytes, bool huge_pages,
                          std::uint32_t repeats, bool* huge_pages_used) {
  const std::uint64_t lines =
      std::min(std::max<std::uint64_t>(bytes / kChainLineBytes, 1), kMaxLines);
  const std::size_t alignment = huge_pages ? kHugePageBytes : kPageBytes;
  Block block = allocate(lines * kChainLineBytes, alignment);
  if (!block) return {};
  const bool advised = huge_pages && advise_huge_pages(block.get(), lines * kChainLineBytes);
  try {
    const std::vector<std::uint32_t> next =
        line_cycle(lines, group_bytes / kChainLineBytes,
                   static_cast<std::uint64_t>(clock_now_ns()) ^ (bytes * 0x9e3779b97f4a7c15ULL));
    write_chain(block.get(), next);
  } catch (const std::bad_alloc&) {
    return {};
  }
  // Accepted advice is no promise: count huge pages only where most of the buffer has them.
  if (advised) *huge_pages_used = huge_page_bytes(block.get()) >= lines * kChainLineBytes / 2;
  return time_chain(block.get(), lines, repeats);
}

}  // namespace

std::vector<std::uint32_t> line_cycle(std::uint64_t lines, std::uint64_t group_lines,
                                      std::uint64_t seed) {
  if (lines > kMaxLines) throw std::length_error("line_cycle: more than 2^32 lines");
  std::vector<std::uint32_t> next(static_cast<std::size_t>(lines));
  if (lines == 0) return next;
  if (group_lines == 0 || group_lines > lines) group_lines = lines;
  const std::uint64_t groups = (lines + group_lines - 1) / group_lines;
  Random random(seed);
  std::vector<std::uint32_t> group_next(static_cast<std::size_t>(groups));
  single_cycle(group_next.data(), groups, 0, random);
  for (std::uint64_t g = 0; g < groups; ++g) {
    const std::uint64_t first = g * group_lines;
    const std::uint64_t count = std::min(group_lines, lines - first);
    single_cycle(next.data() + first, count, first, random);
  }
  if (groups == 1) return next;
  // Each group's cycle is cut before its first line, and the line that led there leads to the
  // first line of the next group instead: one cycle through all groups.
  for (std::uint64_t g = 0; g < groups; ++g) {
    const std::uint64_t first = g * group_lines;
    const std::uint64_t count = std::min(group_lines, lines - first);
    for (std::uint64_t i = first; i < first + count; ++i) {
      if (next[i] == first) {
        next[i] = static_cast<std::uint32_t>(group_next[g] * group_lines);
        break;
      }
    }
  }
  return next;
}

void write_chain(void* buffer, const std::vector<std::uint32_t>& next) {
  char* base = static_cast<char*>(buffer);
  for (std::size_t i = 0; i < next.size(); ++i) {
    const void* target = base + std::uint64_t{next[i]} * kChainLineBytes;
    std::memcpy(base + i * kChainLineBytes, &target, sizeof target);
  }
}

const void* chase_chain(const void* start, std::uint64_t steps) {
  const void* p = start;
  // Eight links per turn keep the loop's own instructions out of the way of the loads.
  for (; steps >= 8; steps -= 8) {
    p = *static_cast<const void* const*>(p);
    p = *static_cast<const void* const*>(p);
    p = *static_cast<const void* const*>(p);
    p = *static_cast<const void* const*>(p);
    p = *static_cast<const void* const*>(p);
    p = *static_cast<const void* const*>(p);
    p = *static_cast<const void* const*>(p);
    p = *static_cast<const void* const*>(p);
  }
  for (; steps != 0; --steps) p = *static_cast<const void* const*>(p);
  return p;
}

CacheLatencyResult run_cache_latency(const CacheSizing& sizing, std::uint32_t repeats) {
  CacheLatencyResult result;
  result.page_local_bytes = kPageLocalBytes;
  // One worker, pinned by the pool to the first usable processor, so the whole chain runs on
  // one core and its caches.
  WorkerPool pool(1);
  pool.submit([&result, &sizing, repeats] {
    bool unused = false;
    for (std::size_t level = 0; level < result.levels.size(); ++level) {
      const std::uint64_t bytes = sizing.levels[level].data_size_bytes;
      result.levels[level] = measure_level(bytes, 0, false, repeats, &unused);
    }
    result.ram_page_local = measure_level(sizing.levels[3].data_size_bytes, kPageLocalBytes, true,
                                          repeats, &result.page_local_huge_pages);
  });
  pool.wait_all();
  return result;
}

}  // namespace vantorel
