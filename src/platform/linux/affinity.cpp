#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <cerrno>
#include <memory>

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
  const std::vector<std::uint32_t> processors = socket_processors(socket);
  if (processors.empty()) return AffinityStatus::InvalidCoreId;
  // socket_processors is ascending.
  const std::uint32_t highest = processors.back();
  if (highest >= kMaxCpuId) return AffinityStatus::Failed;
  std::size_t bytes = 0;
  const CpuSet set = make_cpu_set(processors, highest, bytes);
  if (!set) return AffinityStatus::Failed;
  // Linux masks are per thread: new threads inherit this one's mask, which is why the
  // restriction must come before any pool exists.
  if (sched_setaffinity(0, bytes, set.get()) == 0) return AffinityStatus::Success;
  return affinity_status_from_error(errno);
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
  return topology;
}

}  // namespace vantorel
