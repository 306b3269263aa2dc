#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cpuid.hpp"

namespace vantorel {

struct CacheInfo {
  std::uint64_t l1_data = 0;
  std::uint64_t l1_inst = 0;
  std::uint64_t l2 = 0;
  std::uint64_t l3 = 0;
  std::uint64_t line_size = 64;
  bool has_l1 = false;
  bool has_l2 = false;
  bool has_l3 = false;
};

struct SocketInfo {
  std::int32_t socket_id = 0;
  std::string model;
  std::int32_t logical_count = 0;
  std::int32_t physical_count = 0;
  std::vector<std::int32_t> processors;
};

struct CpuInfo {
  std::string arch = "x86_64";
  std::int32_t logical_cores = 0;
  std::int32_t physical_cores = 0;
  std::string vendor;
  std::string model;
  CacheInfo cache{};
  std::int32_t socket_count = 1;
  std::vector<SocketInfo> sockets;
};

// Online logical processors; never 0.
std::uint32_t logical_processor_count();
std::uint32_t physical_core_count();
std::uint32_t socket_count();
std::vector<std::uint32_t> socket_processors(std::uint32_t socket);
std::vector<std::uint32_t> performance_core_processors();
std::uint32_t best_single_thread_core();
std::string cpu_vendor();
std::string cpu_brand_string();
CacheInfo detect_cache_info();
CpuInfo detect_cpu_info();
std::string os_version_string();

// ---------------------------------------------------------------------------------------
// Records the OS backend reads, and the decisions taken over them. Processor numbers are
// the OS's CPU ids.

// One physical core.
struct CoreRecord {
  std::vector<std::uint32_t> processors;  // ascending
  bool smt = false;                       // more than one hardware thread
  std::uint32_t efficiency_class = 0;     // higher is faster; 0 on non-hybrid machines
};

// One processor package (socket).
struct PackageRecord {
  std::int32_t id = 0;
  std::vector<std::uint32_t> processors;  // ascending
};

enum class CacheKind : std::int32_t { Data = 0, Instruction = 1, Unified = 2, Other = 3 };

// One cache as seen from the first processor.
struct CacheRecord {
  std::uint32_t level = 0;
  CacheKind kind = CacheKind::Unified;
  std::uint64_t size = 0;       // bytes
  std::uint64_t line_size = 0;  // bytes, 0 when not reported
};

// Everything the topology decisions need, read in one go.
struct TopologyRecords {
  std::uint32_t logical_count = 1;
  std::vector<CoreRecord> cores;        // empty when the OS reports none
  std::vector<PackageRecord> packages;  // ascending id; empty when the OS reports none
  bool has_cache_records = false;       // false: the OS has no cache description
  std::vector<CacheRecord> caches;
};

// Number of core records, or `logical_count` when there are none.
std::uint32_t physical_core_count(const std::vector<CoreRecord>& cores,
                                  std::uint32_t logical_count);
// Number of package records, at least 1.
std::uint32_t socket_count(const std::vector<PackageRecord>& packages);
// Processors of the package at index `socket`; with no package records socket 0 holds
// every processor 0 .. logical_count - 1.
std::vector<std::uint32_t> socket_processors(const std::vector<PackageRecord>& packages,
                                             std::uint32_t socket, std::uint32_t logical_count);
// Processors of the performance cores, ascending; every processor 0 .. logical_count - 1
// when the machine is not hybrid or nothing can be told apart.
std::vector<std::uint32_t> performance_core_processors(const std::vector<CoreRecord>& cores,
                                                       std::uint32_t logical_count);
// Smallest entry, 0 for an empty list.
std::uint32_t best_single_thread_core(const std::vector<std::uint32_t>& performance);
// Walks the records in order; a later record of the same kind overwrites an earlier one.
CacheInfo cache_info_from_records(const std::vector<CacheRecord>& caches);
// Cache records from the deterministic cache leaves (4 on Intel, 0x8000001D on AMD),
// then for AMD the legacy leaves 0x80000005/0x80000006; empty when none answers.
std::vector<CacheRecord> cache_records_from_cpuid(const CpuidFunction& cpuid_fn);

// Twelve vendor characters from leaf 0 (EBX, EDX, ECX).
std::string cpu_vendor(const CpuidFunction& cpuid_fn);
// Brand string from leaves 0x80000002..4 with leading spaces removed; "x86_64 nC/nT"
// when the processor lacks those leaves.
std::string cpu_brand_string(const CpuidFunction& cpuid_fn, std::uint32_t logical_count);

// Cache sizes from the records, or from CPUID when the OS has no cache description.
CacheInfo cache_info(const TopologyRecords& records, const CpuidFunction& cpuid_fn);
CpuInfo build_cpu_info(const TopologyRecords& records, const CpuidFunction& cpuid_fn);

// "<pretty name>, Linux <release> <machine>"; just the pretty name when the kernel
// release is unknown.
std::string os_version_text(const std::string& pretty_name, const std::string& release,
                            const std::string& machine);

}  // namespace vantorel
