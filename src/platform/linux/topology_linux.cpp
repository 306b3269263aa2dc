/*
 * Binds the root-relative sysfs readers and the pure topology builders to this machine at "/",
 * adding logical_processor_count and cpuid. Nothing is cached: every call lists the online
 * processors and rereads the records. best_single_thread_core and socket_processors therefore
 * follow processors taken online or offline between calls.
 */
#include <sys/utsname.h>

#include "platform/linux/sysfs.hpp"
#include "platform/topology.hpp"

namespace vantorel {

namespace {

constexpr const char* kRoot = "/";

std::vector<CoreRecord> machine_cores() {
  return read_core_records(kRoot, read_online_processors(kRoot));
}

std::vector<PackageRecord> machine_packages() {
  return read_package_records(kRoot, read_online_processors(kRoot));
}

}  // namespace

std::uint32_t physical_core_count() {
  return physical_core_count(machine_cores(), logical_processor_count());
}

std::uint32_t socket_count() { return socket_count(machine_packages()); }

std::vector<std::uint32_t> socket_processors(std::uint32_t socket) {
  return socket_processors(machine_packages(), socket, logical_processor_count());
}

std::vector<std::uint32_t> performance_core_processors() {
  return performance_core_processors(machine_cores(), logical_processor_count());
}

std::uint32_t best_single_thread_core() {
  return best_single_thread_core(performance_core_processors());
}

std::string cpu_vendor() { return cpu_vendor(cpuid); }

std::string cpu_brand_string() { return cpu_brand_string(cpuid, logical_processor_count()); }

CacheInfo detect_cache_info() {
  TopologyRecords records;
  records.caches = read_cache_records(kRoot, records.has_cache_records);
  return cache_info(records, cpuid);
}

CpuInfo detect_cpu_info() {
  TopologyRecords records = read_topology_records(kRoot);
  // The count from logical_processor_count replaces the online-list size set by
  // read_topology_records.
  records.logical_count = logical_processor_count();
  return build_cpu_info(records, cpuid);
}

std::string os_version_string() {
  utsname names{};
  std::string release;
  std::string machine;
  // If uname fails, release and machine stay empty and only the os-release name is passed on.
  if (uname(&names) == 0) {
    release = names.release;
    machine = names.machine;
  }
  return os_version_text(read_os_pretty_name(kRoot), release, machine);
}

}  // namespace vantorel
