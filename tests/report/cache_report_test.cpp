/*
 * Checks the cache bandwidth report: the fixed-width text table, the JSON document, the CSV table,
 * level names and size units, and the warnings raised when a cache level streams no faster than
 * main memory. Fixtures build whole CacheBenchResult values with four rows in level order, the
 * last being main memory. The tests compare complete output strings, so column widths and number
 * formats are pinned down exactly. The warning cases come from two captured VM runs and the
 * synthetic four_levels(), each edited in single fields.
 */
#include "report/cache_report.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vantorel {
namespace {

// 48 KiB L1, 1.25 MiB L2, 30 MiB L3; the L2 working set does not fit its cache.
CacheBenchResult four_levels() {
  CacheBenchResult result;
  // The first, third and fourth values are the L1, L2 and L3 sizes, which the header prints as
  // 48KB, 1280KB and 30MB.
  result.cache = CacheInfo{49152, 32768, 1310720, 31457280, 64, true, true, true};
  result.threads = 2;
  result.warmup_performed = true;
  // Each row gives, in order: level, working-set bytes, cache size, average and minimum time in
  // seconds, GB/s, GFLOPS, and whether the data fits. L2 uses 1.5 MiB against a 1.25 MiB cache, so
  // it does not fit.
  result.levels = {
      {0, 36864, 49152, 0.00013, 0.0001234, 123.456, 20.5, true},
      {1, 1572864, 1310720, 0.002, 0.0015, 80.126, 13.3, false},
      {2, 25165824, 31457280, 0.03, 0.025, 50.0, 8.25, true},
      {3, 125829120, 125829120, 0.2, 0.19, 20.5, 3.4, false},
  };
  return result;
}

// Shared header of every table; it starts with an empty line.
const std::string kBorder =
    "+------------------------------------------------------------------------------+\n";
const std::string kHead =
    "\n" + kBorder +
    "|                        CACHE-LEVEL BENCHMARK RESULTS                         |\n"
    "+==============================================================================+\n"
    "| Cache Info: L1=48KB, L2=1280KB, L3=30MB                    |\n" +
    kBorder +
    "| Level       |       Data Size|       Time (ms)|       BW (GB/s)|          GFLOPS |\n" +
    kBorder;
// The footnote explains the star that marks rows whose data does not fit the target cache.
const std::string kFoot =
    kBorder + "| * = Data size exceeds target cache level                                 |\n" +
    kBorder;

// Captured on a 2-vCPU AMD EPYC (Zen 5) VM whose CPUID reports the host's 508 MiB L3: the "L3"
// row streams 381 MB from main memory.
CacheBenchResult epyc_vm_host_l3() {
  CacheBenchResult result;
  // The L3 size is 532676608 bytes (508 MiB). Its row streams 399507456 bytes at 16.65 GB/s,
  // against 17.41 GB/s for the last row.
  result.cache = CacheInfo{49152, 32768, 1048576, 532676608, 64, true, true, true};
  result.threads = 2;
  result.levels = {
      {0, 36864, 49152, 0.0000004, 0.00000008, 435.85, 108.96, true},
      {1, 786432, 1048576, 0.000011, 0.0000028, 282.03, 70.51, true},
      {2, 399507456, 532676608, 0.040699, 0.023987, 16.65, 4.16, true},
      {3, 2130706428, 2130706432, 0.218767, 0.122381, 17.41, 4.35, false},
  };
  return result;
}

// The same VM measured against a 16 MiB L3: a real plateau well above main memory.
CacheBenchResult epyc_vm_16mb_l3() {
  CacheBenchResult result;
  result.cache = CacheInfo{49152, 32768, 1048576, 16777216, 64, true, true, true};
  result.threads = 2;
  result.levels = {
      {0, 36864, 49152, 0.0000004, 0.0000001, 374.01, 93.50, true},
      {1, 786432, 1048576, 0.000020, 0.0000032, 247.38, 61.84, true},
      {2, 12582912, 16777216, 0.000504, 0.000131, 95.88, 23.97, true},
      {3, 67108860, 67108864, 0.010127, 0.002231, 30.08, 7.52, false},
  };
  return result;
}

TEST(CacheSizeWarnings, CacheLevelsNoFasterThanMainMemory) {
  struct Case {
    const char* name;
    CacheBenchResult result;
    std::vector<std::string> warnings;
  };
  // With no L3 reported, the row's own cache_size_bytes of 8 MiB becomes the size quoted, and the
  // warning says it was assumed.
  CacheBenchResult unreported = epyc_vm_host_l3();
  unreported.cache.l3 = 0;
  unreported.levels[2].cache_size_bytes = 8388608;
  unreported.levels[2].data_size_bytes = 6291456;
  // The limit is inclusive: 1.25 × 20.5 = 25.625 GB/s still warns, and the rate prints as 25.62.
  CacheBenchResult at_limit = four_levels();
  at_limit.levels[0].bandwidth_gbs = 1.25 * 20.5;  // L1 just as fast as 1.25 x RAM
  CacheBenchResult slow_oversized_l2 = four_levels();
  slow_oversized_l2.levels[1].bandwidth_gbs = 10.0;  // L2* does not fit: not judged
  CacheBenchResult no_ram_row = epyc_vm_host_l3();
  // Without a fourth row there is no main-memory rate to compare against, so nothing warns.
  no_ram_row.levels.pop_back();
  CacheBenchResult failed_ram_row = epyc_vm_host_l3();
  // A RAM row with zero size and zero bandwidth counts as not measured, not as a floor of zero
  // GB/s.
  failed_ram_row.levels[3] = CacheLevelResult{3, 0, 2130706432, 0.0, 0.0, 0.0, 0.0, false};

  // Working sets and cache sizes are shown in whole MB or KB (399507456 bytes as 381 MB, 36864 as
  // 36 KB), and rates with two decimals. The 16 MiB plateau at 95.88 against 30.08 GB/s stays
  // silent, and so does the 30 MB L3 at 50 against 20.5.
  const Case cases[] = {
      {"host L3 on a VM",
       epyc_vm_host_l3(),
       {"Warning: L3 working set of 381 MB streams at 16.65 GB/s, no faster than main memory "
        "(17.41 GB/s); the reported L3 size of 508 MB is probably not this machine's share\n"}},
      {"real L3 plateau", epyc_vm_16mb_l3(), {}},
      {"30 MB L3 at 2.4 x RAM", four_levels(), {}},
      {"unreported L3",
       unreported,
       {"Warning: L3 working set of 6 MB streams at 16.65 GB/s, no faster than main memory "
        "(17.41 GB/s); the assumed L3 size of 8 MB (none was reported) is probably not this "
        "machine's share\n"}},
      {"exactly 1.25 x RAM",
       at_limit,
       {"Warning: L1 working set of 36 KB streams at 25.62 GB/s, no faster than main memory "
        "(20.50 GB/s); the reported L1 size of 48 KB is probably not this machine's share\n"}},
      {"level that does not fit", slow_oversized_l2, {}},
      {"no main-memory row", no_ram_row, {}},
      {"main-memory row not allocated", failed_ram_row, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case expects exactly these lines, so an extra warning for any other level fails as
    // well.
    EXPECT_EQ(cache_size_warnings(c.result), c.warnings);
  }
}

TEST(CacheReport, TextTable) {
  // Times are the minimum in milliseconds with three decimals, so 0.0001234 s reads 0.123. Sizes
  // round down to whole units, so 1572864 bytes reads 1 MB. The star after L2 comes from its
  // fits_in_cache being false.
  const std::string want =
      kHead +
      "| L1          |           36 KB|           0.123|          123.46|           20.50 |\n"
      "| L2*         |            1 MB|           1.500|           80.13|           13.30 |\n"
      "| L3          |           24 MB|          25.000|           50.00|            8.25 |\n"
      "| RAM         |          120 MB|         190.000|           20.50|            3.40 |\n" +
      kFoot;
  EXPECT_EQ(format_cache_report_text(four_levels()), want);
}

TEST(CacheReport, JsonDocument) {
  // Compact JSON with every double written to nine decimals, and latency null for levels without
  // latency figures. cache_info repeats the header's L1 and L2 in KB and L3 in MB.
  const std::string want =
      "{\"mode\":\"cache\",\"threads\":2,\"warmup_performed\":true,"
      "\"cache_info\":{\"l1_data_kb\":48,\"l2_kb\":1280,\"l3_mb\":30,\"line_size\":64},"
      "\"levels\":["
      "{\"level\":\"L1\",\"data_size_bytes\":36864,\"cache_size_bytes\":49152,"
      "\"time_avg_sec\":0.000130000,\"time_min_sec\":0.000123400,\"bandwidth_gbs\":123.456000000,"
      "\"gflops\":20.500000000,\"fits_in_cache\":true,\"latency\":null},"
      "{\"level\":\"L2\",\"data_size_bytes\":1572864,\"cache_size_bytes\":1310720,"
      "\"time_avg_sec\":0.002000000,\"time_min_sec\":0.001500000,\"bandwidth_gbs\":80.126000000,"
      "\"gflops\":13.300000000,\"fits_in_cache\":false,\"latency\":null},"
      "{\"level\":\"L3\",\"data_size_bytes\":25165824,\"cache_size_bytes\":31457280,"
      "\"time_avg_sec\":0.030000000,\"time_min_sec\":0.025000000,\"bandwidth_gbs\":50.000000000,"
      "\"gflops\":8.250000000,\"fits_in_cache\":true,\"latency\":null},"
      "{\"level\":\"RAM\",\"data_size_bytes\":125829120,\"cache_size_bytes\":125829120,"
      "\"time_avg_sec\":0.200000000,\"time_min_sec\":0.190000000,\"bandwidth_gbs\":20.500000000,"
      "\"gflops\":3.400000000,\"fits_in_cache\":false,\"latency\":null}"
      "]}";
  const std::string json = format_cache_report_json(four_levels());
  EXPECT_EQ(json, want);
  const auto doc = nlohmann::json::parse(json);
  EXPECT_EQ(doc["levels"].size(), 4u);
}

TEST(CacheReport, CsvTable) {
  // With no latency measured, both latency columns are empty cells. Times use the minimum with six
  // decimals.
  EXPECT_EQ(format_cache_report_csv(four_levels()),
            "level,data_size_bytes,time_min_sec,bandwidth_gbs,gflops,fits_in_cache,latency_ns,"
            "latency_cycles\n"
            "L1,36864,0.000123,123.456000,20.500000,true,,\n"
            "L2,1572864,0.001500,80.126000,13.300000,false,,\n"
            "L3,25165824,0.025000,50.000000,8.250000,true,,\n"
            "RAM,125829120,0.190000,20.500000,3.400000,false,,\n");
}

TEST(CacheReport, NoLevelsAndUnreportedCaches) {
  CacheBenchResult result;
  // Unreported caches are zero: L3 prints as 0MB and as l3_mb 0. With no level rows, the text is
  // header and footer alone, the JSON has an empty levels array, and the CSV holds only its header
  // line.
  result.cache = CacheInfo{49152, 0, 1310720, 0, 64, true, true, false};
  result.threads = 1;
  result.warmup_performed = false;

  std::string want = kHead;
  want.replace(want.find("L3=30MB"), std::string("L3=30MB").size(), "L3=0MB");
  EXPECT_EQ(format_cache_report_text(result), want + kFoot);

  const std::string json = format_cache_report_json(result);
  EXPECT_EQ(json,
            "{\"mode\":\"cache\",\"threads\":1,\"warmup_performed\":false,"
            "\"cache_info\":{\"l1_data_kb\":48,\"l2_kb\":1280,\"l3_mb\":0,\"line_size\":64},"
            "\"levels\":[]}");
  EXPECT_TRUE(nlohmann::json::accept(json));
  EXPECT_EQ(format_cache_report_csv(result),
            "level,data_size_bytes,time_min_sec,bandwidth_gbs,gflops,fits_in_cache,latency_ns,"
            "latency_cycles\n");
}

TEST(CacheReport, DataSizeUnitsAndLevelNames) {
  struct Case {
    std::int32_t level;
    std::uint64_t bytes;
    std::string cell;
  };
  // Sizes of 1 MiB and above are whole MB, smaller ones whole KB, both rounding down: 1310720
  // bytes is 1 MB and 512 bytes is 0 KB. Level numbers 0 to 2 name caches, 3 is RAM, and any other
  // reads Unknown.
  const Case cases[] = {
      {0, 49152, "| L1*         |           48 KB|"},
      {1, 1310720, "| L2*         |            1 MB|"},
      {2, 512, "| L3*         |            0 KB|"},
      {7, 1048576, "| Unknown*    |            1 MB|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    CacheBenchResult result;
    // fits_in_cache is false, so every name in these cases carries the star.
    result.levels = {CacheLevelResult{c.level, c.bytes, 0, 0.0, 0.0, 0.0, 0.0, false}};
    EXPECT_NE(format_cache_report_text(result).find(c.cell), std::string::npos);
  }
  EXPECT_EQ(cache_level_name(3), "RAM");
  EXPECT_EQ(cache_level_name(-1), "Unknown");
}

}  // namespace
}  // namespace vantorel
