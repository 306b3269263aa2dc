/*
 * Tests the processor-topology code in three layers: pure decision functions fed hand-built
 * records, captured machine trees under the fixtures folder, and checks against the machine
 * running the tests. FakeCpuid stands in for the CPUID instruction; each test sets leaf and
 * subleaf register values and passes `function()` to the code under test, so no real processor is
 * needed. The captured-machine test runs `read_topology_records` on a fixture root, then
 * `build_cpu_info` on those records plus one shared fake CPUID. Most tests iterate a Case table
 * under SCOPED_TRACE so a failure names its row.
 */
#include "platform/topology.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "platform/cpuid.hpp"
#include "platform/fake_cpuid.hpp"
#include "platform/frequency.hpp"
#include "platform/linux/sysfs.hpp"

namespace vantorel {
namespace {

using testing::cache_leaf;
using testing::FakeCpuid;
using List = std::vector<std::uint32_t>;

// Builds the half-open run first..end-1, e.g. range(16, 32) gives 16 through 31.
List range(std::uint32_t first, std::uint32_t end) {
  List list(end - first);
  std::iota(list.begin(), list.end(), first);
  return list;
}

// Takes the first list by value so the caller's copy is untouched; it builds socket 1 of the
// two-socket fixture as 16..31 followed by 48..63.
List concat(List a, const List& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Fixture roots are plain directories below the VANTOREL_FIXTURES path, one per captured machine.
std::string fixture(const std::string& name) { return std::string(VANTOREL_FIXTURES) + "/" + name; }

// A core counts as SMT exactly when it lists more than one processor; the efficiency class
// defaults to 0.
CoreRecord core(List processors, std::uint32_t efficiency_class = 0) {
  CoreRecord c;
  c.smt = processors.size() > 1;
  c.processors = std::move(processors);
  c.efficiency_class = efficiency_class;
  return c;
}

// The expectations encode the rule: two-thread cores win over one-thread cores, otherwise the
// higher efficiency class wins, and with no records every processor below the logical count is
// returned.
TEST(PerformanceCoreProcessors, SelectsByThreadMixThenEfficiencyClass) {
  struct Case {
    const char* name;
    std::vector<CoreRecord> cores;
    std::uint32_t logical;
    List expected;
  };
  // Eight two-thread cores on 0..15 and sixteen one-thread cores on 16..31, so only 0..15 qualify.
  std::vector<CoreRecord> hybrid_smt;
  for (std::uint32_t k = 0; k < 8; ++k) hybrid_smt.push_back(core({2 * k, 2 * k + 1}));
  for (std::uint32_t p = 16; p < 32; ++p) hybrid_smt.push_back(core({p}));
  std::vector<CoreRecord> by_class;
  // All one-thread cores with classes alternating 0,1, so the odd processors (class 1) are chosen.
  for (std::uint32_t p = 0; p < 8; ++p) by_class.push_back(core({p}, p % 2));
  std::vector<CoreRecord> all_smt;
  for (std::uint32_t k = 0; k < 4; ++k) all_smt.push_back(core({k, k + 4}));
  // Two-thread performance cores whose processors the logical count does not reach.
  std::vector<CoreRecord> beyond = {core({0}), core({1}), core({2, 3}), core({4, 5})};
  // In the two "beyond" rows the candidates are the two-thread cores {2,3} and {4,5}; a logical
  // count of 3 keeps only 2, a count of 4 keeps 2 and 3.
  const Case cases[] = {
      {"8 two-thread P cores, 16 E cores", hybrid_smt, 32, range(0, 16)},
      {"one-thread cores, classes 0 and 1", by_class, 8, {1, 3, 5, 7}},
      {"all two-thread, class 0", all_smt, 8, range(0, 8)},
      {"no core records", {}, 4, range(0, 4)},
      {"processors beyond the count are dropped", beyond, 3, {2}},
      {"beyond the count, partly kept", beyond, 4, {2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const List perf = performance_core_processors(c.cores, c.logical);
    EXPECT_EQ(perf, c.expected);
    // The best single-thread core is the first performance processor.
    EXPECT_EQ(best_single_thread_core(perf), c.expected.front());
  }
  // An empty list yields processor 0.
  EXPECT_EQ(best_single_thread_core({}), 0u);
}

TEST(SocketProcessors, WithoutPackageRecordsSocketZeroHoldsEverything) {
  const std::vector<PackageRecord> two = {{0, {0, 1}}, {1, {64, 65}}};
  struct Case {
    std::vector<PackageRecord> packages;
    std::uint32_t socket;
    List expected;
  };
  // With no package records, socket 0 holds all four processors and any other socket is empty;
  // with records, an unlisted socket (2 or 5) is empty.
  const Case cases[] = {
      {{}, 0, range(0, 4)}, {{}, 1, {}}, {two, 1, {64, 65}}, {two, 2, {}}, {two, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.packages.size()) + " packages, socket " +
                 std::to_string(c.socket));
    EXPECT_EQ(socket_processors(c.packages, c.socket, 4), c.expected);
  }
  // No package records means one socket, and no core records means the physical count equals the
  // logical count.
  EXPECT_EQ(socket_count({}), 1u);
  EXPECT_EQ(socket_count(two), 2u);
  EXPECT_EQ(physical_core_count({}, 6), 6u);
}

// Flattens every CacheInfo field into one string so a mismatch shows all of them at once; the
// three has flags print as digits, e.g. 110 for L1 and L2 only.
std::string describe(const CacheInfo& c) {
  return "l1d=" + std::to_string(c.l1_data) + " l1i=" + std::to_string(c.l1_inst) +
         " l2=" + std::to_string(c.l2) + " l3=" + std::to_string(c.l3) +
         " line=" + std::to_string(c.line_size) + " has=" + std::to_string(c.has_l1) +
         std::to_string(c.has_l2) + std::to_string(c.has_l3);
}

// Records apply in order, so a later size for the same level overwrites an earlier one, while the
// line size comes from the first nonzero value (0, then 128, then 32 gives 128) and defaults to
// 64.
TEST(CacheInfoFromRecords, WalksRecordsInOrder) {
  struct Case {
    const char* name;
    std::vector<CacheRecord> records;
    std::string expected;
  };
  const Case cases[] = {
      {"typical",
       {{1, CacheKind::Data, 49152, 64},
        {1, CacheKind::Instruction, 32768, 64},
        {2, CacheKind::Unified, 1048576, 64},
        {3, CacheKind::Unified, 33554432, 64}},
       "l1d=49152 l1i=32768 l2=1048576 l3=33554432 line=64 has=111"},
      {"nothing reported", {}, "l1d=0 l1i=0 l2=0 l3=0 line=64 has=000"},
      {"later record overwrites, first line size wins",
       {{2, CacheKind::Unified, 1000, 0},
        {2, CacheKind::Unified, 2000, 128},
        {2, CacheKind::Unified, 3000, 32}},
       "l1d=0 l1i=0 l2=3000 l3=0 line=128 has=010"},
      {"unified L1 counts as data",
       {{1, CacheKind::Unified, 16384, 0}},
       "l1d=16384 l1i=0 l2=0 l3=0 line=64 has=100"},
      {"other L1 kinds and level 4 are ignored",
       {{1, CacheKind::Other, 16384, 0}, {4, CacheKind::Unified, 1 << 30, 0}},
       "l1d=0 l1i=0 l2=0 l3=0 line=64 has=000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(cache_info_from_records(c.records)), c.expected);
  }
}

// Each expected size is ways × line × sets of the leaf, e.g. the Intel L3 is 11 × 64 × 53248 =
// 37486592 and its L1d is 8 × 64 × 64 = 32768.
TEST(CacheRecordsFromCpuid, ReadsDeterministicThenLegacyLeaves) {
  // Leaf 4 as a Xeon with 32 KiB L1d/L1i, 1 MiB L2 and 35.75 MiB L3 reports it.
  FakeCpuid intel;
  intel.vendor("GenuineIntel", 0x16)
      .set(4, 0, cache_leaf(1, 1, 8, 64, 64))
      .set(4, 1, cache_leaf(2, 1, 8, 64, 64))
      .set(4, 2, cache_leaf(3, 2, 16, 64, 1024))
      .set(4, 3, cache_leaf(3, 3, 11, 64, 53248));
  FakeCpuid amd_topoext;
  // Maximum extended leaf 0x80000021 plus ECX bit 22 of 0x80000001 announce the topology-extension
  // leaf; L1d is 12 × 64 × 64 = 49152.
  amd_topoext.vendor("AuthenticAMD", 0x10)
      .set(0x80000000u, 0, {0x80000021u, 0, 0, 0})
      .set(0x80000001u, 0, {0, 0, 1u << 22, 0})
      .set(0x8000001Du, 0, cache_leaf(1, 1, 12, 64, 64))
      .set(0x8000001Du, 1, cache_leaf(2, 1, 8, 64, 64))
      .set(0x8000001Du, 2, cache_leaf(3, 2, 16, 64, 1024))
      .set(0x8000001Du, 3, cache_leaf(3, 3, 16, 64, 32768));
  // L1d 64 KiB/64 B, L1i 64 KiB, L2 512 KiB, L3 64 x 512 KiB.
  FakeCpuid amd_legacy;
  // Legacy encoding: L1 sizes in KiB in the top byte, L2 in KiB in bits 31..16, L3 in 512 KiB
  // units in bits 31..18, so 64 units give 33554432.
  amd_legacy.vendor("AuthenticAMD", 0x10)
      .set(0x80000000u, 0, {0x80000008u, 0, 0, 0})
      .set(0x80000005u, 0, {0, 0, (64u << 24) | 64, (64u << 24) | 64})
      .set(0x80000006u, 0, {0, 0, (512u << 16) | 64, (64u << 18) | 64});
  // Topology extensions announced but the leaf is empty: the legacy leaves still answer.
  FakeCpuid amd_empty_topoext = amd_legacy;
  // A copy of the legacy fake with the announcement added but no 0x8000001D subleaves, so the
  // reader must fall back and give identical sizes.
  amd_empty_topoext.set(0x80000000u, 0, {0x8000001Fu, 0, 0, 0})
      .set(0x80000001u, 0, {0, 0, 1u << 22, 0});
  FakeCpuid ancient;
  // A maximum basic leaf of 2 puts leaf 4 out of reach, leaving every size zero and the line size
  // at its default.
  ancient.vendor("GenuineIntel", 2);

  struct Case {
    const char* name;
    const FakeCpuid& cpu;
    std::string expected;
  };
  const Case cases[] = {
      {"Intel leaf 4", intel, "l1d=32768 l1i=32768 l2=1048576 l3=37486592 line=64 has=111"},
      {"AMD leaf 0x8000001D", amd_topoext,
       "l1d=49152 l1i=32768 l2=1048576 l3=33554432 line=64 has=111"},
      {"AMD legacy leaves", amd_legacy,
       "l1d=65536 l1i=65536 l2=524288 l3=33554432 line=64 has=111"},
      {"AMD empty 0x8000001D", amd_empty_topoext,
       "l1d=65536 l1i=65536 l2=524288 l3=33554432 line=64 has=111"},
      {"no cache leaves", ancient, "l1d=0 l1i=0 l2=0 l3=0 line=64 has=000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(cache_info_from_records(cache_records_from_cpuid(c.cpu.function()))),
              c.expected);
  }
}

TEST(CpuBrandString, TrimsLeadingBlanksOnly) {
  struct Case {
    const char* name;
    std::uint32_t max_extended;
    std::string brand;
    std::string expected;
  };
  const std::string full48 = "Intel(R) Core(TM) i9-14900K CPU @ 3.20GHz AAAAAA";
  const Case cases[] = {
      {"seven leading spaces", 0x80000008u, "       Intel(R) Xeon(R) CPU  ",
       "Intel(R) Xeon(R) CPU  "},
      {"no blanks", 0x80000008u, "AMD EPYC 9B45", "AMD EPYC 9B45"},
      {"all 48 bytes used", 0x80000008u, full48, full48},
      {"entirely blank stays", 0x80000008u, "    ", "    "},
      {"empty", 0x80000008u, "", ""},
      {"extended leaves stop too early", 0x80000003u, "ignored", "x86_64 4C/4T"},
      {"no extended leaves", 0, "ignored", "x86_64 4C/4T"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCpuid cpu;
    // The brand leaves 0x80000002..0x80000004 are only read when the maximum extended leaf reaches
    // 0x80000004; below that the text falls back to the architecture and the 4 passed as the
    // processor count.
    cpu.set(0x80000000u, 0, {c.max_extended, 0, 0, 0}).brand(c.brand);
    EXPECT_EQ(cpu_brand_string(cpu.function(), 4), c.expected);
  }
}

TEST(CpuVendor, JoinsEbxEdxEcx) {
  FakeCpuid cpu;
  cpu.vendor("AuthenticAMD", 0x10);
  EXPECT_EQ(cpu_vendor(cpu.function()), "AuthenticAMD");
  // A fake with no leaves set yields an empty vendor.
  EXPECT_EQ(cpu_vendor(FakeCpuid{}.function()), "");
}

TEST(SysfsParsing, CpuListsAndSizes) {
  // Ranges and single values both expand, duplicates merge, descending ranges and non-numbers are
  // dropped, and lists touching 4294967295 come back empty.
  const std::pair<const char*, List> lists[] = {
      {"0-3,8,10-11\n", {0, 1, 2, 3, 8, 10, 11}},
      {"5", {5}},
      {"", {}},
      {"3-1,x,7", {7}},
      {"0,0-1", {0, 1}},
      {"4294967295", {}},
      {"0-4294967295", {}},
  };
  for (const auto& [text, expected] : lists) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_cpu_list(text), expected);
  }
  // Suffixes K, M and G are binary multiples (36M = 36 × 1048576 = 37748736); an unknown suffix,
  // no digits or an overflowing number gives 0.
  const std::pair<const char*, std::uint64_t> sizes[] = {
      {"48K\n", 49152}, {"36M", 37748736}, {"512", 512}, {"1G", 1073741824},
      {"", 0},          {"12X", 0},        {"K", 0},     {"99999999999999999999K", 0},
  };
  for (const auto& [text, expected] : sizes) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_size_text(text), expected);
  }
}

TEST(OsVersion, PrettyNameAndKernel) {
  // Either quote style is stripped, backslash escapes are undone, the last PRETTY_NAME line wins,
  // and a file without one gives an empty name.
  const std::pair<const char*, const char*> names[] = {
      {"NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Alpine Linux v3.20'", "Alpine Linux v3.20"},
      {"PRETTY_NAME=Arch", "Arch"},
      {"PRETTY_NAME=\"Say \\\"hi\\\"\"", "Say \"hi\""},
      {"PRETTY_NAME=old\nPRETTY_NAME=\"new\"", "new"},
      {"NAME=\"No pretty name\"", ""},
  };
  for (const auto& [text, expected] : names) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_os_release_pretty_name(text), expected);
  }
  EXPECT_EQ(os_version_text("Debian GNU/Linux 12 (bookworm)", "6.1.0-18-amd64", "x86_64"),
            "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64 x86_64");
  // An empty pretty name is replaced by "Linux"; with kernel and architecture also empty only
  // "Linux" remains.
  EXPECT_EQ(os_version_text("", "6.1.0", "x86_64"), "Linux, Linux 6.1.0 x86_64");
  EXPECT_EQ(os_version_text("", "", ""), "Linux");
}

// Prints each socket as its id, logical and physical counts and first..last processor.
std::string describe_sockets(const CpuInfo& info) {
  std::string s;
  for (const SocketInfo& socket : info.sockets) {
    s += "[" + std::to_string(socket.socket_id) + ": " + std::to_string(socket.logical_count) +
         "L " + std::to_string(socket.physical_count) + "P " +
         std::to_string(socket.processors.empty() ? -1 : socket.processors.front()) + ".." +
         std::to_string(socket.processors.empty() ? -1 : socket.processors.back()) + "]";
  }
  return s;
}

// The captured machines of tests/fixtures, run through the reader and the decisions.
TEST(CapturedMachines, TopologyCachesFrequencyAndOsName) {
  // The CPUID fallback answers for the machine without a cache folder.
  FakeCpuid cpu;
  // One fake CPUID serves every fixture; its leaf 4 data (L1d 12 × 64 × 64 = 49152, L2 16 × 64 ×
  // 2048 = 2097152) appears in the cases whose expected caches show those sizes, and its padded
  // brand checks that only leading blanks are cut.
  cpu.vendor("GenuineIntel", 0x16)
      .set(0x80000000u, 0, {0x80000008u, 0, 0, 0})
      .brand("  Virtual CPU ")
      .set(4, 0, cache_leaf(1, 1, 12, 64, 64))
      .set(4, 1, cache_leaf(3, 2, 16, 64, 2048));
  struct Case {
    const char* name;
    std::uint32_t logical;
    std::uint32_t physical;
    List performance;
    std::string sockets;
    List socket1;
    std::string caches;
    double mhz;
    std::string os_name;
  };
  // The two_socket fixture interleaves its sockets: socket 0 spans 0..15 and 32..47, hence
  // "0..47", socket 1 spans 16..31 and 48..63. An expected frequency of 0.0 or an empty OS name
  // covers the fixture rows where those readers yield nothing.
  const Case cases[] = {
      {"hybrid_smt",
       32,
       24,
       range(0, 16),
       "[0: 32L 24P 0..31]",
       {},
       "l1d=49152 l1i=32768 l2=2097152 l3=37748736 line=64 has=111",
       5300.0,
       "Fedora Linux 40 (Workstation Edition)"},
      {"two_socket", 64, 32, range(0, 64), "[0: 32L 16P 0..47][1: 32L 16P 16..63]",
       concat(range(16, 32), range(48, 64)),
       "l1d=32768 l1i=32768 l2=1048576 l3=23068672 line=64 has=111", 3284.0, ""},
      {"vm_no_cache",
       2,
       2,
       range(0, 2),
       "[0: 2L 2P 0..1]",
       {},
       "l1d=49152 l1i=0 l2=2097152 l3=0 line=64 has=110",
       0.0,
       "Debian GNU/Linux 12 (bookworm)"},
      {"hybrid_capacity",
       8,
       8,
       range(4, 8),
       "[0: 8L 8P 0..7]",
       {},
       "l1d=65536 l1i=0 l2=524288 l3=0 line=64 has=110",
       3200.0,
       ""},
      {"hybrid_lists",
       14,
       14,
       range(0, 6),
       "[0: 14L 14P 0..13]",
       {},
       "l1d=49152 l1i=0 l2=2097152 l3=0 line=64 has=110",
       0.0,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = fixture(c.name);
    const TopologyRecords records = read_topology_records(root);
    // The model, vendor and cache fields come from the records when present and otherwise from the
    // fake CPUID.
    const CpuInfo info = build_cpu_info(records, cpu.function());
    EXPECT_EQ(info.logical_cores, static_cast<std::int32_t>(c.logical));
    EXPECT_EQ(info.physical_cores, static_cast<std::int32_t>(c.physical));
    EXPECT_EQ(info.vendor, "GenuineIntel");
    EXPECT_EQ(info.model, "Virtual CPU ");
    EXPECT_EQ(info.socket_count, static_cast<std::int32_t>(info.sockets.size()));
    EXPECT_EQ(describe_sockets(info), c.sockets);
    for (const SocketInfo& socket : info.sockets) EXPECT_EQ(socket.model, info.model);
    // Socket 1 is checked directly against the package records; only two_socket has one.
    EXPECT_EQ(socket_processors(records.packages, 1, records.logical_count), c.socket1);
    EXPECT_TRUE(socket_processors(records.packages, 5, records.logical_count).empty());
    EXPECT_EQ(performance_core_processors(records.cores, records.logical_count), c.performance);
    EXPECT_EQ(describe(info.cache), c.caches);
    EXPECT_EQ(read_os_pretty_name(root), c.os_name);
    EXPECT_DOUBLE_EQ(sample_frequency_mhz(root), c.mhz);
  }
}

TEST(CapturedMachines, MissingTreeFallsBack) {
  const std::string root = fixture("does_not_exist");
  TopologyRecords records;
  // A missing root must not throw; the logical count then falls back to
  // `logical_processor_count()` and every record list stays empty.
  ASSERT_NO_THROW(records = read_topology_records(root));
  EXPECT_EQ(records.logical_count, logical_processor_count());
  EXPECT_TRUE(records.cores.empty());
  EXPECT_TRUE(records.packages.empty());
  EXPECT_FALSE(records.has_cache_records);
  EXPECT_EQ(read_os_pretty_name(root), "");
  EXPECT_EQ(sample_frequency_mhz(root), 0.0);
  // With neither records nor CPUID leaves, physical equals logical, one socket is assumed and the
  // line size keeps its default of 64.
  const CpuInfo info = build_cpu_info(records, FakeCpuid{}.function());
  EXPECT_EQ(info.physical_cores, info.logical_cores);
  EXPECT_EQ(info.socket_count, 1);
  EXPECT_EQ(info.cache.line_size, 64u);
}

// Returns the text after ": " on the first line starting with the key, or empty when the key or
// its colon is absent.
std::string proc_cpuinfo_field(const std::string& key) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) == 0) {
      const std::size_t colon = line.find(':');
      return colon == std::string::npos ? "" : line.substr(colon + 2);
    }
  }
  return "";
}

// Only what every x86-64 Linux machine guarantees. The brand string is the processor's own
// text, which need not be the kernel's "model name" (a VM showed "Oxide Virtual Turin-like
// Processor" against "AMD EPYC"), and may even be blank; caches may be described by sysfs,
// by CPUID alone, or not at all.
TEST(ThisMachine, DetectCpuInfoIsConsistent) {
  const CpuInfo info = detect_cpu_info();
  EXPECT_EQ(info.arch, "x86_64");
  // The logical count must match the online processor count reported by sysconf.
  EXPECT_EQ(info.logical_cores, static_cast<std::int32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_GE(info.physical_cores, 1);
  EXPECT_LE(info.physical_cores, info.logical_cores);
  EXPECT_GE(info.socket_count, 1);
  EXPECT_EQ(info.socket_count, static_cast<std::int32_t>(info.sockets.size()));
  std::int32_t in_sockets = 0;
  // Every logical processor must belong to exactly one socket, so the per-socket counts sum to the
  // total.
  for (const SocketInfo& socket : info.sockets) in_sockets += socket.logical_count;
  EXPECT_EQ(in_sockets, info.logical_cores);
  // The kernel prints CPUID leaf 0's vendor text as it is.
  EXPECT_EQ(info.vendor, proc_cpuinfo_field("vendor_id"));
  EXPECT_EQ(info.model, cpu_brand_string());
  EXPECT_GT(info.cache.line_size, 0u);
  // The no-argument overloads read the running machine and must agree with each other.
  EXPECT_EQ(best_single_thread_core(), performance_core_processors().front());
  EXPECT_NE(os_version_string().find(", Linux "), std::string::npos);
}

// Where the kernel describes the caches, it decodes the same CPUID leaves as our fallback.
TEST(ThisMachine, CpuidCachesMatchSysfs) {
  bool present = false;
  // read_cache_records sets present only when a sysfs cache folder exists; without one the
  // comparison is skipped.
  const std::vector<CacheRecord> sysfs = read_cache_records("/", present);
  if (!present) GTEST_SKIP() << "no sysfs cache folder here";
  EXPECT_EQ(describe(cache_info_from_records(cache_records_from_cpuid(cpuid))),
            describe(cache_info_from_records(sysfs)));
}

}  // namespace
}  // namespace vantorel
