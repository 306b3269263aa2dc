#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/placement.hpp"
#include "platform/topology.hpp"

namespace vantorel {

// Every read is relative to `root`: "/" for this machine, a captured tree in tests.
// Nothing here throws; a missing or unreadable file gives the documented fallback.

// Whole file, or nothing when it cannot be opened.
std::optional<std::string> read_text_file(const std::string& path);
// `root` joined with an absolute path such as "/sys/devices/system/cpu/online".
std::string under_root(const std::string& root, const std::string& path);

// Kernel CPU list such as "0-3,8,10-11\n"; malformed pieces are skipped. Ascending, unique.
std::vector<std::uint32_t> parse_cpu_list(const std::string& text);
// Sysfs size such as "48K", "1024K", "8M" or "512"; 0 when malformed.
std::uint64_t parse_size_text(const std::string& text);

// Online CPU ids from sys/devices/system/cpu/online, else the cpuN folders present.
std::vector<std::uint32_t> read_online_processors(const std::string& root);
// One core per distinct core_cpus_list (older kernels: thread_siblings_list).
std::vector<CoreRecord> read_core_records(const std::string& root,
                                          const std::vector<std::uint32_t>& online);
// One package per distinct physical_package_id (-1 and missing count as 0), ascending.
std::vector<PackageRecord> read_package_records(const std::string& root,
                                                const std::vector<std::uint32_t>& online);
// cpu0/cache/index*; `present` tells whether the cache folder exists at all.
std::vector<CacheRecord> read_cache_records(const std::string& root, bool& present);
TopologyRecords read_topology_records(const std::string& root);

// The tightest cgroup v2 CPU quota (cpu.max) on the cgroup that proc/self/cgroup names
// ("0::<path>") and on its ancestors up to sys/fs/cgroup; nothing when none is limited.
std::optional<CpuQuota> read_cpu_quota(const std::string& root);

// PRETTY_NAME value of an os-release text, unquoted; empty when absent.
std::string parse_os_release_pretty_name(const std::string& text);
// From etc/os-release, then usr/lib/os-release; empty when neither names the system.
std::string read_os_pretty_name(const std::string& root);

}  // namespace vantorel
