/*
 * Turns the records an OS backend reads, plus a CPUID callback called with leaf and subleaf, into
 * the CPU description: processor and core counts, package membership, which processors belong to
 * performance cores, cache sizes, vendor and brand text, and an OS version line. The functions
 * depend only on their arguments. build_cpu_info ties them together; cache_info uses the OS's
 * cache records when it has them and queries CPUID only when it has none.
 */
#include "platform/topology.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

namespace vantorel {

namespace {

// The list 0 .. logical_count - 1; empty for 0.
std::vector<std::uint32_t> all_processors(std::uint32_t logical_count) {
  std::vector<std::uint32_t> list(logical_count);
  for (std::uint32_t i = 0; i < logical_count; ++i) list[i] = i;
  return list;
}

bool is_amd_family(const std::string& vendor) {
  return vendor == "AuthenticAMD" || vendor == "HygonGenuine";
}

// Deterministic cache parameters: leaf 4 (Intel) and 0x8000001D (AMD) share the layout.
std::vector<CacheRecord> walk_deterministic_leaf(const CpuidFunction& cpuid_fn,
                                                 std::uint32_t leaf) {
  std::vector<CacheRecord> records;
  // A broken hypervisor could report types forever; real processors stop well before 16.
  for (std::uint32_t sub = 0; sub < 16; ++sub) {
    const CpuidResult r = cpuid_fn(leaf, sub);
    // Type 0 marks the end of the cache list.
    const std::uint32_t type = r.eax & 0x1F;
    if (type == 0) break;
    CacheRecord rec;
    rec.level = (r.eax >> 5) & 0x7;
    rec.kind = type == 1   ? CacheKind::Data
               : type == 2 ? CacheKind::Instruction
               : type == 3 ? CacheKind::Unified
                           : CacheKind::Other;
    // Each field holds its value minus one. Example: ways field 7, partitions 0, line field 63 and
    // ECX 63 give 8 * 1 * 64 * 64 = 32768 bytes.
    const std::uint64_t line = (r.ebx & 0xFFF) + 1ull;
    const std::uint64_t partitions = ((r.ebx >> 12) & 0x3FF) + 1ull;
    const std::uint64_t ways = ((r.ebx >> 22) & 0x3FF) + 1ull;
    const std::uint64_t sets = r.ecx + 1ull;
    rec.size = ways * partitions * line * sets;
    rec.line_size = line;
    records.push_back(rec);
  }
  return records;
}

// Sizes sit in the high bits in KiB (L1 in bits 24-31, L2 in bits 16-31) and the line size in the
// low byte; add drops a zero size, so an unreported cache gives no record.
std::vector<CacheRecord> amd_legacy_caches(const CpuidFunction& cpuid_fn,
                                           std::uint32_t max_extended) {
  std::vector<CacheRecord> records;
  auto add = [&records](std::uint32_t level, CacheKind kind, std::uint64_t size,
                        std::uint64_t line) {
    if (size > 0) records.push_back(CacheRecord{level, kind, size, line});
  };
  // Each legacy leaf is queried only when the highest extended leaf reaches it.
  if (max_extended >= 0x80000005u) {
    const CpuidResult l1 = cpuid_fn(0x80000005u, 0);
    add(1, CacheKind::Data, (l1.ecx >> 24) * 1024ull, l1.ecx & 0xFF);
    add(1, CacheKind::Instruction, (l1.edx >> 24) * 1024ull, l1.edx & 0xFF);
  }
  if (max_extended >= 0x80000006u) {
    const CpuidResult l23 = cpuid_fn(0x80000006u, 0);
    add(2, CacheKind::Unified, (l23.ecx >> 16) * 1024ull, l23.ecx & 0xFF);
    // L3 size is given in units of 512 KiB.
    add(3, CacheKind::Unified, (l23.edx >> 18) * 512ull * 1024ull, l23.edx & 0xFF);
  }
  return records;
}

}  // namespace

std::uint32_t physical_core_count(const std::vector<CoreRecord>& cores,
                                  std::uint32_t logical_count) {
  // With no core records every logical processor counts as a core, and 0 becomes 1.
  if (cores.empty()) return logical_count == 0 ? 1 : logical_count;
  return static_cast<std::uint32_t>(cores.size());
}

std::uint32_t socket_count(const std::vector<PackageRecord>& packages) {
  return packages.empty() ? 1 : static_cast<std::uint32_t>(packages.size());
}

std::vector<std::uint32_t> socket_processors(const std::vector<PackageRecord>& packages,
                                             std::uint32_t socket, std::uint32_t logical_count) {
  if (packages.empty()) {
    return socket == 0 ? all_processors(logical_count) : std::vector<std::uint32_t>{};
  }
  if (socket >= packages.size()) return {};
  return packages[socket].processors;
}

std::vector<std::uint32_t> performance_core_processors(const std::vector<CoreRecord>& cores,
                                                       std::uint32_t logical_count) {
  // `threads` keeps the core's full processor count, taken before processors at or above
  // logical_count are dropped.
  struct Kept {
    std::vector<std::uint32_t> processors;
    std::size_t threads;
    std::uint32_t efficiency_class;
  };
  std::vector<Kept> kept;
  bool some_multi = false;
  bool some_single = false;
  std::uint32_t top_class = 0;
  for (const CoreRecord& core : cores) {
    // A core counts as multi-threaded by its SMT flag or by listing more than one processor.
    const bool multi = core.smt || core.processors.size() > 1;
    some_multi = some_multi || multi;
    some_single = some_single || !multi;
    top_class = std::max(top_class, core.efficiency_class);
    Kept k{{}, core.processors.size(), core.efficiency_class};
    for (std::uint32_t p : core.processors) {
      if (p < logical_count) k.processors.push_back(p);
    }
    // A core beyond the counted processors still told us whether the machine is hybrid.
    if (!k.processors.empty()) kept.push_back(std::move(k));
  }
  if (kept.empty()) return all_processors(logical_count);

  std::vector<std::uint32_t> selected;
  auto take = [&selected](const Kept& k) {
    selected.insert(selected.end(), k.processors.begin(), k.processors.end());
  };
  // Cores with and without SMT together mark a hybrid machine: the multi-threaded ones are taken.
  // Example: cores {0,1}, {2,3}, {4}, {5} give 0, 1, 2, 3. Otherwise cores of the highest
  // efficiency class are taken, and with every class 0 nothing is, leading to the fallback below.
  if (some_multi && some_single) {
    for (const Kept& k : kept) {
      if (k.threads > 1) take(k);
    }
  } else if (top_class > 0) {
    for (const Kept& k : kept) {
      if (k.efficiency_class == top_class) take(k);
    }
  }
  // Sorting and removing duplicates keeps the result ascending even when cores list shared or
  // unordered processors.
  std::sort(selected.begin(), selected.end());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  if (selected.empty()) return all_processors(logical_count);
  return selected;
}

std::uint32_t best_single_thread_core(const std::vector<std::uint32_t>& performance) {
  if (performance.empty()) return 0;
  return *std::min_element(performance.begin(), performance.end());
}

// The first non-zero line size wins; L1 data and unified both fill l1_data; levels above 3 are
// ignored; with no line size reported 64 is used.
CacheInfo cache_info_from_records(const std::vector<CacheRecord>& caches) {
  CacheInfo info;
  info.line_size = 0;
  for (const CacheRecord& rec : caches) {
    if (info.line_size == 0 && rec.line_size != 0) info.line_size = rec.line_size;
    switch (rec.level) {
      case 1:
        if (rec.kind == CacheKind::Data || rec.kind == CacheKind::Unified) {
          info.l1_data = rec.size;
          info.has_l1 = true;
        } else if (rec.kind == CacheKind::Instruction) {
          info.l1_inst = rec.size;
          info.has_l1 = true;
        }
        break;
      case 2:
        info.l2 = rec.size;
        info.has_l2 = true;
        break;
      case 3:
        info.l3 = rec.size;
        info.has_l3 = true;
        break;
      default:
        break;
    }
  }
  if (info.line_size == 0) info.line_size = 64;
  return info;
}

// AMD and Hygon use leaf 0x8000001D only when it exists and the topology-extensions flag (bit 22
// of ECX in leaf 0x80000001) is set, and drop to the legacy leaves when it lists nothing; other
// vendors need leaf 4 within the basic range.
std::vector<CacheRecord> cache_records_from_cpuid(const CpuidFunction& cpuid_fn) {
  const std::string vendor = cpu_vendor(cpuid_fn);
  const std::uint32_t max_basic = cpuid_fn(0, 0).eax;
  const std::uint32_t max_extended = cpuid_fn(0x80000000u, 0).eax;
  if (is_amd_family(vendor)) {
    const bool topology_extensions = (cpuid_fn(0x80000001u, 0).ecx >> 22) & 1u;
    if (max_extended >= 0x8000001Du && topology_extensions) {
      std::vector<CacheRecord> records = walk_deterministic_leaf(cpuid_fn, 0x8000001Du);
      if (!records.empty()) return records;
    }
    return amd_legacy_caches(cpuid_fn, max_extended);
  }
  if (max_basic >= 4) return walk_deterministic_leaf(cpuid_fn, 4);
  return {};
}

std::string cpu_vendor(const CpuidFunction& cpuid_fn) {
  const CpuidResult r = cpuid_fn(0, 0);
  // Twelve bytes plus a zero thirteenth that ends the string.
  std::array<char, 13> text{};
  std::memcpy(text.data(), &r.ebx, 4);
  std::memcpy(text.data() + 4, &r.edx, 4);
  std::memcpy(text.data() + 8, &r.ecx, 4);
  // Stops at a NUL so a zeroed leaf cannot put control bytes into reports.
  return std::string(text.data());
}

std::string cpu_brand_string(const CpuidFunction& cpuid_fn, std::uint32_t logical_count) {
  const std::uint32_t max_extended = cpuid_fn(0x80000000u, 0).eax;
  // Without the brand leaves the text is built from the count, e.g. "x86_64 8C/8T" for 8.
  if (max_extended < 0x80000004u) {
    const std::string n = std::to_string(logical_count);
    return "x86_64 " + n + "C/" + n + "T";
  }
  // Three leaves of 16 bytes fill 48 bytes; the 49th stays zero as the terminator.
  std::array<char, 49> text{};
  for (std::uint32_t i = 0; i < 3; ++i) {
    const CpuidResult r = cpuid_fn(0x80000002u + i, 0);
    const std::uint32_t regs[4] = {r.eax, r.ebx, r.ecx, r.edx};
    std::memcpy(text.data() + 16 * i, regs, sizeof(regs));
  }
  std::string brand(text.data());
  const std::size_t first = brand.find_first_not_of(' ');
  // Only leading spaces are removed; trailing ones stay.
  if (first != std::string::npos) brand.erase(0, first);
  return brand;
}

CacheInfo cache_info(const TopologyRecords& records, const CpuidFunction& cpuid_fn) {
  if (records.has_cache_records) return cache_info_from_records(records.caches);
  return cache_info_from_records(cache_records_from_cpuid(cpuid_fn));
}

CpuInfo build_cpu_info(const TopologyRecords& records, const CpuidFunction& cpuid_fn) {
  CpuInfo info;
  // A logical count of 0 is treated as 1 so every count derived below is at least 1.
  const std::uint32_t logical = records.logical_count == 0 ? 1 : records.logical_count;
  info.logical_cores = static_cast<std::int32_t>(logical);
  info.physical_cores = static_cast<std::int32_t>(physical_core_count(records.cores, logical));
  info.vendor = cpu_vendor(cpuid_fn);
  info.model = cpu_brand_string(cpuid_fn, logical);
  info.cache = cache_info(records, cpuid_fn);
  const std::uint32_t sockets = socket_count(records.packages);
  info.socket_count = static_cast<std::int32_t>(sockets);

  // A single socket takes processors 0 .. logical - 1 and the machine-wide counts, whatever the
  // package records hold.
  if (sockets == 1) {
    SocketInfo socket;
    socket.socket_id = 0;
    socket.model = info.model;
    for (std::uint32_t p = 0; p < logical; ++p) {
      socket.processors.push_back(static_cast<std::int32_t>(p));
    }
    socket.logical_count = info.logical_cores;
    socket.physical_count = info.physical_cores;
    info.sockets.push_back(std::move(socket));
    return info;
  }

  for (std::uint32_t t = 0; t < sockets; ++t) {
    const std::vector<std::uint32_t> processors = socket_processors(records.packages, t, logical);
    const std::set<std::uint32_t> members(processors.begin(), processors.end());
    // Counting the package's own cores stays right on packages without two threads per
    // core; halving the processor count is the guess for when no core is known.
    std::int32_t cores = 0;
    for (const CoreRecord& core : records.cores) {
      // A core belongs to the package that holds its first processor.
      if (!core.processors.empty() && members.count(core.processors.front()) != 0) ++cores;
    }
    SocketInfo socket;
    socket.socket_id = static_cast<std::int32_t>(t);
    socket.model = info.model;
    socket.logical_count = static_cast<std::int32_t>(processors.size());
    if (cores > 0) {
      socket.physical_count = cores;
    } else {
      // Example: 16 processors with no core records give 8 cores; 1 processor halves to 0 and so
      // counts as 1.
      const std::int32_t half = socket.logical_count / 2;
      socket.physical_count = half == 0 ? socket.logical_count : half;
    }
    for (std::uint32_t p : processors) socket.processors.push_back(static_cast<std::int32_t>(p));
    info.sockets.push_back(std::move(socket));
  }
  return info;
}

std::string os_version_text(const std::string& pretty_name, const std::string& release,
                            const std::string& machine) {
  std::string text = pretty_name.empty() ? "Linux" : pretty_name;
  // Without a release the machine name is dropped as well.
  if (release.empty()) return text;
  text += ", Linux " + release;
  if (!machine.empty()) text += " " + machine;
  return text;
}

}  // namespace vantorel
