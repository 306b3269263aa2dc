#include "bench/grid_bench.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "bench/grid_kernels.hpp"
#include "bench/matmul.hpp"
#include "bench/precision_types.hpp"
#include "exec/clock.hpp"
#include "exec/load_watch.hpp"
#include "exec/progress.hpp"
#include "exec/spin_barrier.hpp"
#include "platform/cpu_features.hpp"
#include "platform/memory.hpp"
#include "platform/placement.hpp"

namespace vantorel {
namespace {

constexpr std::uint64_t kMaxSweeps = std::uint64_t{1} << 40;
// Calibration rounds grow until one lasts half a repeat, up to this long: a shorter round
// can be stretched several times over by one preemption and give far too few sweeps.
constexpr double kMaxCalibrationSec = 0.1;
constexpr double kCalibrationMargin = 1.05;
constexpr std::uint64_t kDefaultL2 = 262144;
constexpr std::uint64_t kDefaultL3 = 8388608;
// Grids from this size get 2 MiB alignment and the huge-page advice: a table walk per 4 KiB
// page would otherwise sit in every streaming sweep.
constexpr std::uint64_t kHugePageBytes = std::uint64_t{2} << 20;
constexpr std::uint64_t kHugePageThreshold = std::uint64_t{4} << 20;

// Coefficients of the runs: the stencil's weights add up to 1, so float grids stay in the
// range they start in (no overflow, no subnormals) however many sweeps run.
constexpr float kMemAlpha = 1.5f;
constexpr float kMemBeta = 0.5f;
constexpr std::int16_t kMemAlphaI8 = 3;
constexpr std::int16_t kMemBetaI8 = -2;
constexpr float kStencilC0 = 0.4f;
constexpr float kStencilC1 = 0.1f;
constexpr std::int16_t kStencilC0I8 = 2;
constexpr std::int16_t kStencilC1I8 = 1;

std::uint64_t checked_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    throw std::overflow_error("Grid size overflow");
  }
  return a * b;
}

// Storage bytes of one element (0.5 for FP4), as the element type's descriptor gives them.
double bytes_per_element(PrecisionType type) { return precision_info(type).bytes_per_element; }

struct AlignedDelete {
  std::size_t alignment;
  void operator()(void* p) const { ::operator delete (p, std::align_val_t{alignment}); }
};

// A load whose address matches a store still in flight in its low 12 bits waits for it
// (4K aliasing). Grids aligned alike would put every dst[i] on the page offset of a[i] and
// src[i], the very loads that follow the store. Each grid therefore starts at its own offset
// in a page: mem's dst 1 KiB from a and b, the stencil's two grids 2 KiB apart.
constexpr std::size_t kGridPageOffsets[] = {0, 2048, 1024};

// One grid's memory, `page_offset` bytes into an aligned block, untouched until the workers
// first write their own planes.
class GridBuffer {
 public:
  GridBuffer(std::uint64_t bytes, std::size_t page_offset) {
    if (bytes > std::numeric_limits<std::size_t>::max() - 2 * kHugePageBytes) {
      throw std::bad_alloc();
    }
    const std::size_t alignment = bytes >= kHugePageThreshold ? kHugePageBytes : 64;
    const std::size_t size = static_cast<std::size_t>(bytes) + page_offset + 1;
    void* p = ::operator new (size, std::align_val_t{alignment}, std::nothrow);
    if (p == nullptr) throw std::bad_alloc();
    memory_ = std::unique_ptr<void, AlignedDelete>(p, AlignedDelete{alignment});
    data_ = static_cast<char*>(p) + page_offset;
    if (bytes >= kHugePageThreshold) huge_pages_ = advise_huge_pages(p, size);
  }
  template <class T>
  T* as() const {
    return reinterpret_cast<T*>(data_);
  }
  bool huge_pages() const { return huge_pages_; }

 private:
  std::unique_ptr<void, AlignedDelete> memory_{nullptr, AlignedDelete{64}};
  char* data_ = nullptr;
  bool huge_pages_ = false;
};

// The starting values: every element from its index, so each thread can write its own
// planes first (and place them on its memory node).
float start_value(std::uint64_t index) { return 0.5f + static_cast<float>(index % 97) * 0.01f; }
std::int8_t start_value_i8(std::uint64_t index) {
  return static_cast<std::int8_t>(static_cast<int>((index * 37 + 11) % 256) - 128);
}

MatmulLevel matmul_level() {
  const SimdLevel level = kernel_selection().level;
  if (level == SimdLevel::Scalar) return MatmulLevel::Scalar;
  if (level == SimdLevel::AVX512) return MatmulLevel::AVX512;
  return MatmulLevel::AVX2;
}

// Everything one run of one mode and type works on.
class GridRunner {
 public:
  GridRunner(BenchMode mode, PrecisionType type, const GridSize& size, const CpuInfo& cpu,
             WorkerPool& pool)
      : mode_(mode), type_(type), pool_(pool), workers_(pool.worker_count()) {
    shape_ = GridShape{size.Nx, size.Ny, size.Nz};
    workload_ = grid_workload(mode, type, size);
    shares_ = plane_shares(shape_.nz, workers_);
    const std::uint64_t l2 = cpu.cache.has_l2 && cpu.cache.l2 != 0 ? cpu.cache.l2 : kDefaultL2;
    const std::uint64_t l3 = cpu.cache.has_l3 && cpu.cache.l3 != 0 ? cpu.cache.l3 : kDefaultL3;
    // Grids that do not fit the last level are written with non-temporal stores, so that a
    // line written is not read first (FP4's nibble planes are written byte by byte).
    stream_ = mode != BenchMode::Matmul3D && type != PrecisionType::FP4 &&
              workload_.bytes_per_sweep > l3;
    block_rows_ = stencil_block_rows(shape_, bytes_per_element(type), l2);
    level_ = matmul_level();

    for (std::uint64_t g = 0; g < workload_.grids; ++g) {
      grids_.push_back(std::make_unique<GridBuffer>(workload_.grid_bytes, kGridPageOffsets[g]));
    }
    huge_pages_ = !grids_.empty() && grids_.front()->huge_pages();
    if (mode == BenchMode::Matmul3D) {
      const bool narrow =
          type == PrecisionType::FP16 || type == PrecisionType::INT8 || type == PrecisionType::FP4;
      for (std::uint32_t w = 0; w < workers_; ++w) {
        workspaces_.push_back(shares_[w].begin < shares_[w].end
                                  ? std::make_unique<MatmulWorkspace>(shape_.nx, narrow)
                                  : nullptr);
      }
    }
    if (mode == BenchMode::Stencil && type == PrecisionType::FP4) {
      scratch_.assign(workers_, std::vector<float>(static_cast<std::size_t>(6 * shape_.nx)));
    }
    starts_.assign(workers_, 0);
    ends_.assign(workers_, 0);
    run_on_every_worker(pool_, [this](std::uint32_t w) { first_touch(w); });
  }

  const GridWorkload& workload() const { return workload_; }
  bool streaming() const { return stream_; }
  bool huge_pages() const { return huge_pages_; }
  const char* kernel() const {
    return mode_ == BenchMode::Matmul3D ? matmul_level_name(level_) : "avx2";
  }

  // `sweeps` sweeps on every worker; seconds from the first start to the last end.
  double round(std::uint64_t sweeps) {
    SpinBarrier sync(workers_);
    const std::uint64_t base = sweeps_done_;
    run_on_every_worker(pool_, [&, base](std::uint32_t w) {
      starts_[w] = clock_now_ns();
      for (std::uint64_t s = 0; s < sweeps; ++s) {
        sweep(w, base + s);
        // A stencil sweep reads the planes its neighbours wrote in the sweep before.
        if (mode_ == BenchMode::Stencil && workers_ > 1) sync.arrive_and_wait();
      }
      ends_[w] = clock_now_ns();
    });
    sweeps_done_ += sweeps;
    return repeat_seconds(starts_, ends_);
  }

 private:
  void first_touch(std::uint32_t w) {
    const IndexRange share = shares_[w];
    const std::uint64_t plane = shape_.plane();
    for (std::uint64_t k = share.begin; k < share.end; ++k) {
      for (std::size_t g = 0; g < grids_.size(); ++g) {
        // matmul3d's product grid starts at zero; every other grid from the index.
        const bool zero = mode_ == BenchMode::Matmul3D && g == 2;
        fill_plane(*grids_[g], k, plane, zero);
      }
    }
  }

  void fill_plane(const GridBuffer& grid, std::uint64_t k, std::uint64_t plane, bool zero) {
    const std::uint64_t first = k * plane;
    switch (type_) {
      case PrecisionType::Float: {
        float* p = grid.as<float>() + first;
        for (std::uint64_t i = 0; i < plane; ++i) p[i] = zero ? 0.0f : start_value(first + i);
        break;
      }
      case PrecisionType::Double:
      case PrecisionType::FP64: {
        double* p = grid.as<double>() + first;
        for (std::uint64_t i = 0; i < plane; ++i) p[i] = zero ? 0.0 : start_value(first + i);
        break;
      }
      case PrecisionType::FP16: {
        std::uint16_t* p = grid.as<std::uint16_t>() + first;
        for (std::uint64_t i = 0; i < plane; ++i) {
          p[i] = zero ? 0 : float_to_half(start_value(first + i));
        }
        break;
      }
      case PrecisionType::INT8: {
        std::int8_t* p = grid.as<std::int8_t>() + first;
        for (std::uint64_t i = 0; i < plane; ++i) p[i] = zero ? 0 : start_value_i8(first + i);
        break;
      }
      case PrecisionType::FP4: {
        const std::uint64_t plane_bytes = fp4_plane_bytes(shape_);
        std::uint8_t* p = grid.as<std::uint8_t>() + k * plane_bytes;
        for (std::uint64_t byte = 0; byte < plane_bytes; ++byte) {
          std::uint8_t codes = 0;
          for (std::uint64_t half = 0; half < 2; ++half) {
            const std::uint64_t i = byte * 2 + half;
            if (zero || i >= plane) continue;
            const auto code = fp4_encode(start_value(first + i) * 2.0f - 1.5f);
            codes = static_cast<std::uint8_t>(codes | (code << (4 * half)));
          }
          p[byte] = codes;
        }
        break;
      }
    }
  }

  void sweep(std::uint32_t w, std::uint64_t index) {
    const IndexRange share = shares_[w];
    if (share.begin >= share.end) return;
    switch (mode_) {
      case BenchMode::Stencil:
        stencil(w, share, index);
        return;
      case BenchMode::Matmul3D:
        matmul(w, share);
        return;
      default:
        mem(share);
        return;
    }
  }

  void mem(IndexRange share) {
    const std::uint64_t plane = shape_.plane();
    const std::uint64_t first = share.begin * plane;
    const std::uint64_t count = (share.end - share.begin) * plane;
    const GridBuffer& a = *grids_[0];
    const GridBuffer& b = *grids_[1];
    const GridBuffer& dst = *grids_[2];
    switch (type_) {
      case PrecisionType::Float:
        mem_kernel_f32(dst.as<float>() + first, a.as<float>() + first, b.as<float>() + first, count,
                       kMemAlpha, kMemBeta, stream_);
        return;
      case PrecisionType::Double:
      case PrecisionType::FP64:
        mem_kernel_f64(dst.as<double>() + first, a.as<double>() + first, b.as<double>() + first,
                       count, kMemAlpha, kMemBeta, stream_);
        return;
      case PrecisionType::FP16:
        mem_kernel_f16(dst.as<std::uint16_t>() + first, a.as<std::uint16_t>() + first,
                       b.as<std::uint16_t>() + first, count, kMemAlpha, kMemBeta, stream_);
        return;
      case PrecisionType::INT8:
        mem_kernel_i8(dst.as<std::int8_t>() + first, a.as<std::int8_t>() + first,
                      b.as<std::int8_t>() + first, count, kMemAlphaI8, kMemBetaI8, stream_);
        return;
      case PrecisionType::FP4: {
        const std::uint64_t plane_bytes = fp4_plane_bytes(shape_);
        for (std::uint64_t k = share.begin; k < share.end; ++k) {
          const std::uint64_t at = k * plane_bytes;
          mem_kernel_fp4(dst.as<std::uint8_t>() + at, a.as<std::uint8_t>() + at,
                         b.as<std::uint8_t>() + at, plane, kMemAlpha, kMemBeta);
        }
        return;
      }
    }
  }

  void stencil(std::uint32_t w, IndexRange share, std::uint64_t index) {
    const GridBuffer& src = *grids_[index % 2];
    const GridBuffer& dst = *grids_[1 - index % 2];
    const StencilRange range{shape_, share.begin, share.end, block_rows_, stream_};
    switch (type_) {
      case PrecisionType::Float:
        stencil_kernel_f32(dst.as<float>(), src.as<float>(), range, kStencilC0, kStencilC1);
        return;
      case PrecisionType::Double:
      case PrecisionType::FP64:
        stencil_kernel_f64(dst.as<double>(), src.as<double>(), range, kStencilC0, kStencilC1);
        return;
      case PrecisionType::FP16:
        stencil_kernel_f16(dst.as<std::uint16_t>(), src.as<std::uint16_t>(), range, kStencilC0,
                           kStencilC1);
        return;
      case PrecisionType::INT8:
        stencil_kernel_i8(dst.as<std::int8_t>(), src.as<std::int8_t>(), range, kStencilC0I8,
                          kStencilC1I8);
        return;
      case PrecisionType::FP4:
        stencil_kernel_fp4(dst.as<std::uint8_t>(), src.as<std::uint8_t>(), range, kStencilC0,
                           kStencilC1, scratch_[w].data());
        return;
    }
  }

  void matmul(std::uint32_t w, IndexRange share) {
    MatmulWorkspace& ws = *workspaces_[w];
    const std::uint64_t n = shape_.nx;
    const std::uint64_t plane = shape_.plane();
    const GridBuffer& a = *grids_[0];
    const GridBuffer& b = *grids_[1];
    const GridBuffer& c = *grids_[2];
    const std::uint64_t bytes = grid_bytes(type_, GridSize{n, n, 1});
    for (std::uint64_t k = share.begin; k < share.end; ++k) {
      const std::uint64_t at = k * plane;
      // The worker's next matrices come from memory while this product runs.
      const std::uint64_t following = k + 1 < share.end ? (k + 1) * bytes : 0;
      for (std::size_t g = 0; g < 3; ++g) {
        ws.next[g] = following != 0
                         ? MatmulWorkspace::Region{grids_[g]->as<char>() + following, bytes}
                         : MatmulWorkspace::Region{};
      }
      switch (type_) {
        case PrecisionType::Float:
          matmul_f32(a.as<float>() + at, b.as<float>() + at, c.as<float>() + at, n, level_, ws);
          break;
        case PrecisionType::Double:
        case PrecisionType::FP64:
          matmul_f64(a.as<double>() + at, b.as<double>() + at, c.as<double>() + at, n, level_, ws);
          break;
        case PrecisionType::FP16:
          matmul_f16(a.as<std::uint16_t>() + at, b.as<std::uint16_t>() + at,
                     c.as<std::uint16_t>() + at, n, level_, ws);
          break;
        case PrecisionType::INT8:
          matmul_i8(a.as<std::int8_t>() + at, b.as<std::int8_t>() + at, c.as<std::int8_t>() + at, n,
                    level_, ws);
          break;
        case PrecisionType::FP4: {
          const std::uint64_t byte = k * fp4_plane_bytes(shape_);
          matmul_fp4(a.as<std::uint8_t>() + byte, b.as<std::uint8_t>() + byte,
                     c.as<std::uint8_t>() + byte, n, level_, ws);
          break;
        }
      }
    }
  }

  BenchMode mode_;
  PrecisionType type_;
  WorkerPool& pool_;
  std::uint32_t workers_;
  GridShape shape_{};
  GridWorkload workload_{};
  std::vector<IndexRange> shares_;
  bool stream_ = false;
  bool huge_pages_ = false;
  std::uint64_t block_rows_ = 0;
  MatmulLevel level_ = MatmulLevel::AVX2;
  std::vector<std::unique_ptr<GridBuffer>> grids_;
  std::vector<std::unique_ptr<MatmulWorkspace>> workspaces_;
  std::vector<std::vector<float>> scratch_;
  std::vector<std::int64_t> starts_;
  std::vector<std::int64_t> ends_;
  std::uint64_t sweeps_done_ = 0;
};

std::string progress_label(BenchMode mode, PrecisionType type) {
  return mode_name(mode) + " " + precision_display_name(type, true);
}

}  // namespace

std::uint64_t grid_bytes(PrecisionType type, const GridSize& grid) {
  if (type == PrecisionType::FP4) {
    const std::uint64_t plane = checked_mul(grid.Nx, grid.Ny);
    return checked_mul((plane / 2) + (plane % 2), grid.Nz);
  }
  return checked_mul(grid.total_elements(), static_cast<std::uint64_t>(bytes_per_element(type)));
}

GridWorkload grid_workload(BenchMode mode, PrecisionType type, const GridSize& grid) {
  GridWorkload w;
  w.grid_bytes = grid_bytes(type, grid);
  const std::uint64_t elements = grid.total_elements();
  switch (mode) {
    case BenchMode::Stencil: {
      w.grids = 2;
      const bool interior = grid.Nx >= 3 && grid.Ny >= 3 && grid.Nz >= 3;
      w.points_per_sweep =
          interior ? checked_mul(checked_mul(grid.Nx - 2, grid.Ny - 2), grid.Nz - 2) : 0;
      w.ops_per_sweep = checked_mul(w.points_per_sweep, 8);
      w.bytes_per_sweep = checked_mul(w.grid_bytes, 2);
      break;
    }
    case BenchMode::Matmul3D:
      w.grids = 3;
      w.ops_per_sweep =
          checked_mul(checked_mul(checked_mul(grid.Nx, grid.Nx), grid.Nx), checked_mul(grid.Nz, 2));
      break;
    default:
      w.grids = 3;
      w.points_per_sweep = elements;
      w.ops_per_sweep = checked_mul(elements, 2);
      w.bytes_per_sweep = checked_mul(w.grid_bytes, 3);
      break;
  }
  return w;
}

std::vector<IndexRange> plane_shares(std::uint64_t planes, std::uint32_t workers) {
  const std::uint64_t count = workers == 0 ? 1 : workers;
  std::vector<IndexRange> shares;
  shares.reserve(static_cast<std::size_t>(count));
  const std::uint64_t base = planes / count;
  const std::uint64_t longer = planes % count;
  std::uint64_t next = 0;
  for (std::uint64_t w = 0; w < count; ++w) {
    const std::uint64_t length = base + (w < longer ? 1 : 0);
    shares.push_back(IndexRange{next, next + length});
    next += length;
  }
  return shares;
}

std::uint64_t sweeps_for(double target_sec, std::uint64_t sweeps, double seconds) {
  if (!(seconds > 0.0)) return std::min(kMaxSweeps, std::max<std::uint64_t>(sweeps, 1) * 64);
  const double wanted =
      std::ceil(static_cast<double>(sweeps) * std::max(target_sec, 0.0) / seconds);
  if (wanted >= static_cast<double>(kMaxSweeps)) return kMaxSweeps;
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(wanted));
}

GridRun run_grid_benchmark(BenchMode mode, PrecisionType type, const BenchConfig& config,
                           const CpuInfo& cpu) {
  GridRun run;
  PrecisionResult& out = run.result;
  out.type = type;
  out.fp16_emulated = true;
  out.info = precision_info(type);
  out.mode = mode;

  const std::uint32_t repeats = config.repeats;
  // From the start: writing large grids and a long warm-up sweep take a while too.
  ProgressPhase progress(progress_label(mode, type), 0.0, 1.0, repeats);
  const PlacementPlan plan = build_placement_plan(config);
  WorkerPool pool(plan.thread_count > 0 ? static_cast<std::uint32_t>(plan.thread_count) : 0u,
                  plan.core_ids);
  GridRunner runner(mode, type, config.size, cpu, pool);
  const GridWorkload& workload = runner.workload();

  const double target = repeats > 0 ? config.min_time / repeats : config.min_time;
  // The warm-up sweep, timed; short sweeps are then run in growing rounds until a round says
  // enough about their time.
  const double calibration = std::min(target / 2.0, kMaxCalibrationSec);
  std::uint64_t sweeps = 1;
  double seconds = runner.round(sweeps);
  while (seconds < calibration && sweeps < kMaxSweeps) {
    sweeps = std::min(kMaxSweeps, std::max(sweeps * 2, sweeps_for(calibration, sweeps, seconds)));
    seconds = runner.round(sweeps);
  }
  // A margin over the calibration, so that a repeat that runs a little faster than the
  // calibration round still lasts the time asked for.
  sweeps = sweeps_for(target * kCalibrationMargin, sweeps, seconds);

  BenchResult& result = out.result;
  result.times.reserve(repeats);
  // The first sweeps over freshly written grids can run slower than the later ones (the
  // kernel still assembling huge pages, for one): a first repeat that falls short of the time
  // asked for is not kept, and the repeats start once more with the count it calls for.
  bool recounted = false;
  std::optional<LoadWatch> watch(std::in_place, pool.processors());
  while (result.times.size() < repeats) {
    const double seconds_of_repeat = runner.round(sweeps);
    if (result.times.empty() && !recounted && seconds_of_repeat < target) {
      recounted = true;
      const std::uint64_t more = sweeps_for(target * kCalibrationMargin, sweeps, seconds_of_repeat);
      if (more > sweeps) {
        sweeps = more;
        watch.emplace(pool.processors());
        continue;
      }
    }
    result.times.push_back(seconds_of_repeat);
    progress.step();
  }
  result.load = watch->finish();
  result.iterations = sweeps;
  result.time_avg = mean_of(result.times);
  result.time_min = min_of(result.times);
  result.time_stddev = stddev_of(result.times);
  result.total_flops = checked_mul(workload.ops_per_sweep, sweeps);
  const double per_repeat = static_cast<double>(sweeps);
  if (result.time_avg > 0.0) {
    result.gflops_avg = static_cast<double>(result.total_flops) / result.time_avg / 1e9;
    result.mlups_avg =
        static_cast<double>(workload.points_per_sweep) * per_repeat / result.time_avg / 1e6;
    result.bandwidth_gbs =
        static_cast<double>(workload.bytes_per_sweep) * per_repeat / result.time_avg / 1e9;
  }
  if (result.time_min > 0.0) {
    result.gflops_max = static_cast<double>(result.total_flops) / result.time_min / 1e9;
  }

  GridRunFacts& facts = run.facts;
  facts.mode = mode;
  facts.grid = config.size;
  facts.type = type;
  facts.threads = pool.worker_count();
  facts.workload = workload;
  facts.sweeps_per_repeat = sweeps;
  facts.streaming_stores = runner.streaming();
  facts.huge_pages = runner.huge_pages();
  facts.kernel = runner.kernel();
  return run;
}

}  // namespace vantorel
