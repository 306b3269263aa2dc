/*
 * Turns a PlacementTopology (packages, performance processors, usable processors and a logical
 * count) into thread counts and processor orders for benchmark and compute threads. It also parses
 * cgroup cpu.max quotas. Lists stay unsigned and sorted inside, and the plans carry int32 ids
 * through to_count. A chosen socket with usable processors pins the threads to them; otherwise the
 * preferred order puts performance processors first. The overloads without a topology call
 * placement_topology() on each call.
 */
#include "platform/placement.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>
#include <sstream>

namespace vantorel {

namespace {

std::int32_t to_count(std::uint64_t value) {
  // Values above INT32_MAX clamp to INT32_MAX instead of wrapping negative.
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
  // Zero means "all": 6 requested of a 4-entry list gives 4, and 3 gives 3.
  if (requested != 0 && requested <= list_size) return to_count(requested);
  return to_count(list_size);
}

std::uint32_t usable_count(const PlacementTopology& topology) {
  return topology.usable.empty() ? topology.logical_count
                                 : static_cast<std::uint32_t>(topology.usable.size());
}

std::vector<std::uint32_t> intersect(const std::vector<std::uint32_t>& list,
                                     const std::vector<std::uint32_t>& usable) {
  std::vector<std::uint32_t> kept;
  for (std::uint32_t p : list) {
    // usable must be sorted for binary_search; the result keeps the order of list.
    if (std::binary_search(usable.begin(), usable.end(), p)) kept.push_back(p);
  }
  return kept;
}

// The package's processors this process may use.
std::vector<std::uint32_t> processors_of_socket(const PlacementTopology& topology,
                                                std::int32_t socket) {
  // A negative socket means no socket was chosen.
  if (socket < 0) return {};
  const std::vector<std::uint32_t> list = socket_processors(
      topology.packages, static_cast<std::uint32_t>(socket), topology.logical_count);
  return topology.usable.empty() ? list : intersect(list, topology.usable);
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
  // Reached only for a value outside the listed enumerators.
  return "Unknown";
}

std::vector<std::int32_t> preferred_processor_order(const std::vector<std::uint32_t>& performance,
                                                    std::uint32_t logical_count) {
  const std::uint32_t n = std::max<std::uint32_t>(logical_count, 1);
  // An empty order means no preference: there is no performance list, or it covers every
  // processor. Performance 4, 5 with 8 processors gives 4, 5, 0, 1, 2, 3, 6, 7, and ids at or past
  // the count are dropped.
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
  plan.core_ids = preferred_processor_order(topology);
  // With no usable socket, the requested count is used, or every usable processor when 0 was
  // requested.
  plan.thread_count = to_count(config.threads != 0 ? config.threads : usable_count(topology));
  return plan;
}

ComputeThreadSetup compute_setup_for(std::uint32_t threads, bool high_priority, std::int32_t socket,
                                     const PlacementTopology& topology) {
  ComputeThreadSetup setup;
  setup.high_priority = high_priority;
  setup.socket = socket;
  const std::int32_t automatic = to_count(threads != 0 ? threads : usable_count(topology));
  if (socket < 0) {
    setup.thread_count = automatic;
    setup.core_ids = preferred_processor_order(topology);
    return setup;
  }
  const std::vector<std::uint32_t> list = processors_of_socket(topology, socket);
  // A socket with no usable processors falls back to the automatic count without pinned ids.
  if (list.empty()) {
    setup.thread_count = automatic;
  } else {
    setup.thread_count = fit_to_list(threads, list.size());
    setup.core_ids = to_ids(list);
  }
  return setup;
}

std::vector<std::uint32_t> usable_from_mask(const std::vector<std::uint32_t>& mask,
                                            const std::vector<std::uint32_t>& online,
                                            std::uint32_t logical_count) {
  std::vector<std::uint32_t> sorted_online = online;
  std::sort(sorted_online.begin(), sorted_online.end());
  // Mask ids that are not online are dropped: mask 0, 1, 9 with online 0, 1, 2 gives 0, 1. With no
  // online list, the mask is taken as is.
  std::vector<std::uint32_t> usable = sorted_online.empty() ? mask : intersect(mask, sorted_online);
  if (usable.empty()) usable = sorted_online;
  // With nothing left and no online list, processors 0 to logical_count - 1 are used, and at least
  // processor 0.
  if (usable.empty()) {
    for (std::uint32_t p = 0; p < std::max<std::uint32_t>(logical_count, 1); ++p) {
      usable.push_back(p);
    }
  }
  std::sort(usable.begin(), usable.end());
  // The result is sorted and unique, as intersect and the preferred order rely on.
  usable.erase(std::unique(usable.begin(), usable.end()), usable.end());
  return usable;
}

std::vector<std::int32_t> preferred_processor_order(const PlacementTopology& topology) {
  if (topology.usable.empty()) {
    return preferred_processor_order(topology.performance, topology.logical_count);
  }
  const std::vector<std::uint32_t> fast = intersect(topology.performance, topology.usable);
  // Same rule as the list overload, judged within the usable set: the fast processors come first,
  // then the rest of usable in its order.
  if (fast.empty() || fast.size() >= topology.usable.size()) return {};
  std::vector<std::int32_t> order = to_ids(fast);
  const std::set<std::uint32_t> taken(fast.begin(), fast.end());
  for (std::uint32_t p : topology.usable) {
    if (taken.count(p) == 0) order.push_back(to_count(p));
  }
  return order;
}

std::vector<std::uint32_t> single_core_candidates(std::vector<std::uint32_t> performance,
                                                  const std::vector<std::uint32_t>& allowed) {
  std::sort(performance.begin(), performance.end());
  if (allowed.empty()) return performance;
  std::vector<std::uint32_t> sorted_allowed = allowed;
  std::sort(sorted_allowed.begin(), sorted_allowed.end());
  std::vector<std::uint32_t> fast = intersect(performance, sorted_allowed);
  // With no allowed list, all performance processors are candidates, possibly none. Otherwise the
  // candidates are the allowed fast ones, or every allowed processor when none of them is fast.
  return fast.empty() ? sorted_allowed : fast;
}

std::optional<double> cpu_max_cpus(const std::string& text) {
  std::istringstream in(text);
  std::string quota;
  std::string period_text;
  if (!(in >> quota >> period_text) || quota == "max") return std::nullopt;
  const auto whole = [](const std::string& digits) -> std::optional<double> {
    // At most 18 plain digits keep the value within stoull's range, so it does not throw.
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    for (char ch : digits) {
      if (ch < '0' || ch > '9') return std::nullopt;
    }
    return static_cast<double>(std::stoull(digits));
  };
  const std::optional<double> q = whole(quota);
  const std::optional<double> period = whole(period_text);
  if (!q || !period || *q <= 0.0 || *period <= 0.0) return std::nullopt;
  // "150000 100000" gives 1.5 CPUs, while "max 100000", a missing period or a zero field give
  // nullopt.
  return *q / *period;
}

std::string cpu_quota_warning(const std::optional<CpuQuota>& quota, std::uint32_t threads) {
  // Warns only when the quota allows fewer CPUs than threads: 1.50 CPUs with 4 threads warns, and
  // 4.00 with 4 threads does not.
  if (!quota || !(quota->cpus < static_cast<double>(threads))) return {};
  char cpus[32];
  std::snprintf(cpus, sizeof cpus, "%.2f", quota->cpus);
  return "Warning: the CPU quota of this process (cgroup cpu.max \"" + quota->text +
         "\") allows " + cpus + " CPUs, fewer than the " + std::to_string(threads) +
         " threads used; rates are limited by the quota";
}

std::vector<std::int32_t> preferred_processor_order() {
  return preferred_processor_order(placement_topology());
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
