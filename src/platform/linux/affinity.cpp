#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/linux/sysfs.hpp"
#include "platform/placement.hpp"

namespace vantorel {

namespace {

// Far above any kernel's CPU limit; keeps a corrupt id from sizing a huge CPU set.
constexpr std::uint32_t kMaxCpuId = 1u << 16;

struct CpuSetDeleter {
  void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};
using CpuSet = std::unique_ptr<cpu_set_t, CpuSetDeleter>;

// A set large enough for `highest`, holding `processors`.
CpuSet make_cpu_set(const std::vector<std::uint32_t>& processors, std::uint32_t highest,
                    std::size_t& bytes) {
  const int count = static_cast<int>(highest) + 1;
  CpuSet set(CPU_ALLOC(count));
  bytes = CPU_ALLOC_SIZE(count);
  if (!set) return set;
  CPU_ZERO_S(bytes, set.get());
  for (std::uint32_t p : processors) CPU_SET_S(p, bytes, set.get());
  return set;
}

AffinityStatus affinity_status_from_error(int error) {
  return error == EPERM ? AffinityStatus::PermissionDenied : AffinityStatus::Failed;
}

// The calling thread's mask; the set grows until the kernel's CPU count fits in it.
std::vector<std::uint32_t> read_current_mask() {
  for (std::uint32_t count = 1024; count <= kMaxCpuId; count *= 2) {
    const int cpus = static_cast<int>(count);
    const CpuSet set(CPU_ALLOC(cpus));
    if (!set) return {};
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set.get());
    if (sched_getaffinity(0, bytes, set.get()) != 0) {
      if (errno == EINVAL) continue;
      return {};
    }
    std::vector<std::uint32_t> processors;
    for (std::uint32_t p = 0; p < count; ++p) {
      if (CPU_ISSET_S(p, bytes, set.get())) processors.push_back(p);
    }
    return processors;
  }
  return {};
}

struct UsableState {
  std::mutex mutex;
  std::vector<std::uint32_t> processors;
};

UsableState& usable_state() {
  static UsableState state{
      {}, usable_from_mask(read_current_mask(), read_online_processors("/"),
                           logical_processor_count())};
  return state;
}

// Taken while the program starts, before anything can pin or narrow the main thread.
[[maybe_unused]] const bool kUsableTakenAtStart = (usable_state(), true);

}  // namespace

bool affinity_supported() { return true; }

AffinityStatus set_thread_affinity(std::thread::native_handle_type thread,
                                   std::uint32_t processor) {
  if (processor >= kMaxCpuId) return AffinityStatus::InvalidCoreId;
  std::size_t bytes = 0;
  const CpuSet set = make_cpu_set({processor}, processor, bytes);
  if (!set) return AffinityStatus::Failed;
  const int error = pthread_setaffinity_np(thread, bytes, set.get());
  return error == 0 ? AffinityStatus::Success : affinity_status_from_error(error);
}

AffinityStatus pin_current_thread(std::uint32_t processor) {
  if (processor >= logical_processor_count()) return AffinityStatus::InvalidCoreId;
  return set_thread_affinity(pthread_self(), processor);
}

AffinityStatus restrict_process_to_socket(std::uint32_t socket) {
  std::vector<std::uint32_t> processors = socket_processors(socket);
  if (processors.empty()) return AffinityStatus::InvalidCoreId;
  // Only what the process was allowed: processors outside a cpuset cannot be had, and ones
  // outside a taskset mask were not given to it.
  const std::vector<std::uint32_t> usable = usable_processors();
  std::erase_if(processors, [&](std::uint32_t p) {
    return !std::binary_search(usable.begin(), usable.end(), p);
  });
  if (processors.empty()) return AffinityStatus::InvalidCoreId;
  // socket_processors is ascending.
  const std::uint32_t highest = processors.back();
  if (highest >= kMaxCpuId) return AffinityStatus::Failed;
  std::size_t bytes = 0;
  const CpuSet set = make_cpu_set(processors, highest, bytes);
  if (!set) return AffinityStatus::Failed;
  // Linux masks are per thread: new threads inherit this one's mask, which is why the
  // restriction must come before any pool exists.
  if (sched_setaffinity(0, bytes, set.get()) != 0) return affinity_status_from_error(errno);
  UsableState& state = usable_state();
  const std::lock_guard<std::mutex> lock(state.mutex);
  state.processors = processors;
  return AffinityStatus::Success;
}

std::vector<std::uint32_t> usable_processors() {
  UsableState& state = usable_state();
  const std::lock_guard<std::mutex> lock(state.mutex);
  return state.processors;
}

std::vector<std::uint32_t> current_thread_processors() { return read_current_mask(); }

AffinityStatus set_current_thread_processors(const std::vector<std::uint32_t>& processors) {
  if (processors.empty()) return AffinityStatus::Failed;
  const std::uint32_t highest = *std::max_element(processors.begin(), processors.end());
  if (highest >= kMaxCpuId) return AffinityStatus::InvalidCoreId;
  std::size_t bytes = 0;
  const CpuSet set = make_cpu_set(processors, highest, bytes);
  if (!set) return AffinityStatus::Failed;
  const int error = pthread_setaffinity_np(pthread_self(), bytes, set.get());
  return error == 0 ? AffinityStatus::Success : affinity_status_from_error(error);
}

AffinityStatus set_process_priority(std::int32_t level) {
  static constexpr int kNice[] = {0, -5, -10, -20};
  if (level < 0 || level > 3) return AffinityStatus::Failed;
  // Nice is per thread on Linux: set it before any pool exists so workers inherit it.
  if (setpriority(PRIO_PROCESS, 0, kNice[level]) == 0) return AffinityStatus::Success;
  const int error = errno;
  if (error == EACCES || error == EPERM) return AffinityStatus::PermissionDenied;
  return AffinityStatus::Failed;
}

PlacementTopology placement_topology() {
  constexpr const char* kRoot = "/";
  const std::vector<std::uint32_t> online = read_online_processors(kRoot);
  PlacementTopology topology;
  topology.logical_count = logical_processor_count();
  topology.performance =
      performance_core_processors(read_core_records(kRoot, online), topology.logical_count);
  topology.packages = read_package_records(kRoot, online);
  topology.usable = usable_processors();
  return topology;
}

std::optional<CpuQuota> cpu_quota() { return read_cpu_quota("/"); }

}  // namespace vantorel
