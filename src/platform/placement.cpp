#include "platform/placement.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace vantorel {

namespace {

std::int32_t to_count(std::uint64_t value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(std::min(value, kMax));
}

std::vector<std::int32_t> to_ids(const std::vector<std::uint32_t>& processors) {
  std::vector<std::int32_t> ids;
  ids.reserve(processors.size());
  for (std::uint32_t p : processors) ids.push_back(to_count(p));
  return ids;
}

// A requested count that fits the list, else the whole list.
std::int32_t fit_to_list(std::uint32_t requested, std::size_t list_size) {
  if (requested != 0 && requested <= list_size) return to_count(requested);
  return to_count(list_size);
}

std::vector<std::uint32_t> processors_of_socket(const PlacementTopology& topology,
                                                std::int32_t socket) {
  if (socket < 0) return {};
  return socket_processors(topology.packages, static_cast<std::uint32_t>(socket),
                           topology.logical_count);
}

}  // namespace

std::string affinity_status_name(AffinityStatus status) {
  switch (status) {
    case AffinityStatus::Success:
      return "Success";
    case AffinityStatus::NotSupported:
      return "Not Supported";
    case AffinityStatus::InvalidCoreId:
      return "Invalid Core ID";
    case AffinityStatus::PermissionDenied:
      return "Permission Denied";
    case AffinityStatus::Failed:
      return "Failed";
  }
  return "Unknown";
}

std::vector<std::int32_t> preferred_processor_order(const std::vector<std::uint32_t>& performance,
                                                    std::uint32_t logical_count) {
  const std::uint32_t n = std::max<std::uint32_t>(logical_count, 1);
  if (performance.empty() || performance.size() >= n) return {};
  std::vector<std::int32_t> order;
  const std::set<std::uint32_t> perf(performance.begin(), performance.end());
  for (std::uint32_t p : performance) {
    if (p < n) order.push_back(to_count(p));
  }
  for (std::uint32_t p = 0; p < n; ++p) {
    if (perf.count(p) == 0) order.push_back(to_count(p));
  }
  return order;
}

PlacementPlan build_placement_plan(const BenchConfig& config, const PlacementTopology& topology) {
  PlacementPlan plan;
  const std::vector<std::uint32_t> list = processors_of_socket(topology, config.socket);
  if (!list.empty()) {
    plan.thread_count = fit_to_list(config.threads, list.size());
    plan.core_ids = to_ids(list);
    return plan;
  }
  plan.core_ids = preferred_processor_order(topology.performance, topology.logical_count);
  plan.thread_count = to_count(config.threads != 0 ? config.threads : topology.logical_count);
  return plan;
}

ComputeThreadSetup compute_setup_for(std::uint32_t threads, bool high_priority, std::int32_t socket,
                                     const PlacementTopology& topology) {
  ComputeThreadSetup setup;
  setup.high_priority = high_priority;
  setup.socket = socket;
  const std::int32_t automatic = to_count(threads != 0 ? threads : topology.logical_count);
  if (socket < 0) {
    setup.thread_count = automatic;
    setup.core_ids = preferred_processor_order(topology.performance, topology.logical_count);
    return setup;
  }
  const std::vector<std::uint32_t> list = processors_of_socket(topology, socket);
  if (list.empty()) {
    setup.thread_count = automatic;
  } else {
    setup.thread_count = fit_to_list(threads, list.size());
    setup.core_ids = to_ids(list);
  }
  return setup;
}

std::vector<std::int32_t> preferred_processor_order() {
  return preferred_processor_order(performance_core_processors(), logical_processor_count());
}

PlacementPlan build_placement_plan(const BenchConfig& config) {
  return build_placement_plan(config, placement_topology());
}

ComputeThreadSetup build_compute_setup(std::uint32_t threads, bool high_priority,
                                       std::int32_t socket) {
  ComputeThreadSetup setup =
      compute_setup_for(threads, high_priority, socket, placement_topology());
  if (high_priority) {
    // A refused priority change leaves the run at normal priority; nothing to report.
    (void)set_process_priority(2);
  }
  return setup;
}

}  // namespace vantorel
