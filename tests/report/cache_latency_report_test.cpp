/*
 * Checks the load-latency part of the cache report in its three forms: a text block, a latency
 * member inside each JSON level, and two trailing CSV columns. Every test starts from one fixture,
 * measured(), which fills four bandwidth rows and the per-level latencies, with or without a
 * clock. Each test then clears single fields to stand for levels that were not measured. This
 * checks that each form leaves such a level out, writes null for it, or leaves its cells blank.
 */
#include "report/cache_latency_report.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "report/cache_report.hpp"

namespace vantorel {
namespace {

// Figures of a 2-vCPU Zen 5 VM: 4 cycles in L1, main memory with page walks far slower than
// a few pages at a time.
CacheBenchResult measured(bool clock) {
  CacheBenchResult result;
  result.cache = CacheInfo{49152, 32768, 1048576, 33554432, 64, true, true, true};
  result.threads = 2;
  result.levels = {
      {0, 36864, 49152, 0.0000002, 0.0000001, 300.0, 75.0, true},
      {1, 786432, 1048576, 0.000004, 0.000003, 250.0, 62.5, true},
      {2, 25165824, 33554432, 0.002, 0.001, 100.0, 25.0, true},
      {3, 134217720, 134217728, 0.02, 0.01, 15.0, 3.75, false},
  };
  // With clock false the rate is 0 MHz, so every cycles value below becomes 0. The formatters must
  // read that as "no clock reading".
  const double mhz = clock ? 3400.0 : 0.0;
  const double ns[] = {1.2, 4.15, 12.04, 484.18};
  for (int i = 0; i < 4; ++i) {
    // Cycles are nanoseconds times MHz over 1000: 1.2 ns at 3400 MHz gives 4.08, and 484.18 ns
    // gives 1646.212.
    result.latency.levels[static_cast<std::size_t>(i)] = {ns[i], ns[i] * mhz / 1000.0};
  }
  // The page-local RAM figure works out to 99.5 × 3.4 = 338.3 cycles, printed as 338.
  result.latency.ram_page_local = {99.5, 99.5 * mhz / 1000.0};
  result.latency.page_local_bytes = 16384;
  result.latency.page_local_huge_pages = true;
  return result;
}

TEST(CacheLatencyReport, TextBlockWithAndWithoutAClock) {
  const std::string title =
      "\nLoad latency, one thread, each load's address read by the load before:\n";
  // Nanoseconds round to one decimal and cycles to a whole number, so 12.04 ns reads 12.0 and
  // 40.936 cycles reads 41. The page-local row repeats the RAM label and appends its block size
  // and page kind.
  EXPECT_EQ(format_cache_latency_text(measured(true)),
            title +
                "  L1     1.2 ns     (4 cycles)\n"
                "  L2     4.2 ns    (14 cycles)\n"
                "  L3    12.0 ns    (41 cycles)\n"
                "  RAM  484.2 ns  (1646 cycles)\n"
                "  RAM   99.5 ns   (338 cycles)  16 KB at a time (few page walks), huge pages\n");
  // With no clock the cycles column disappears from every line. Clearing the huge-page flag
  // switches the suffix to 4 KB pages.
  CacheBenchResult no_clock = measured(false);
  no_clock.latency.page_local_huge_pages = false;
  EXPECT_EQ(format_cache_latency_text(no_clock),
            title +
                "  L1     1.2 ns\n"
                "  L2     4.2 ns\n"
                "  L3    12.0 ns\n"
                "  RAM  484.2 ns\n"
                "  RAM   99.5 ns  16 KB at a time (few page walks), 4 KB pages\n");
  // A level that was not measured is left out; the page-local line keeps its column.
  CacheBenchResult partial = measured(true);
  // A zeroed level drops its whole line. A page-local row with nanoseconds but zero cycles keeps
  // blank padding where the cycles would be, so its suffix still lines up.
  partial.latency.levels[2] = {};
  partial.latency.ram_page_local.cycles = 0.0;
  EXPECT_EQ(format_cache_latency_text(partial),
            title +
                "  L1     1.2 ns     (4 cycles)\n"
                "  L2     4.2 ns    (14 cycles)\n"
                "  RAM  484.2 ns  (1646 cycles)\n"
                "  RAM   99.5 ns                 16 KB at a time (few page walks), huge pages\n");
  // A result with no latency figures at all produces no block, not even the title.
  EXPECT_EQ(format_cache_latency_text(CacheBenchResult{}), "");
}

TEST(CacheLatencyReport, JsonMemberPerLevel) {
  const std::string json = format_cache_report_json(measured(true));
  const auto doc = nlohmann::json::parse(json);
  ASSERT_EQ(doc["levels"].size(), 4u);
  // The two finds agree only if the latency object follows fits_in_cache directly in the first
  // level, with nine decimals on each number: 4.08 cycles is written 4.080000000.
  EXPECT_EQ(
      json.find("\"fits_in_cache\":true,\"latency\":{\"ns\":1.200000000,\"cycles\":4.080000000}}"),
      json.find("\"fits_in_cache\":true"));
  EXPECT_DOUBLE_EQ(doc["levels"][1]["latency"]["ns"].get<double>(), 4.15);
  const auto& ram = doc["levels"][3]["latency"];
  EXPECT_DOUBLE_EQ(ram["ns"].get<double>(), 484.18);
  EXPECT_DOUBLE_EQ(ram["page_local"]["ns"].get<double>(), 99.5);
  EXPECT_EQ(ram["page_local"]["bytes"], 16384);
  EXPECT_EQ(ram["page_local"]["huge_pages"], true);
  // page_local is attached only to the RAM level.
  EXPECT_FALSE(doc["levels"][0]["latency"].contains("page_local"));

  CacheBenchResult no_clock = measured(false);
  // Zeroing the page-local figure turns the member into null rather than removing it, as the last
  // check shows.
  no_clock.latency.ram_page_local = {};
  const auto plain = nlohmann::json::parse(format_cache_report_json(no_clock));
  for (const auto& level : plain["levels"]) {
    SCOPED_TRACE(level["level"].get<std::string>());
    // Without a clock every level keeps its nanoseconds but writes cycles as null.
    EXPECT_TRUE(level["latency"]["cycles"].is_null());
    EXPECT_GT(level["latency"]["ns"].get<double>(), 0.0);
  }
  EXPECT_TRUE(plain["levels"][3]["latency"]["page_local"].is_null());
}

TEST(CacheLatencyReport, CsvColumnsAtTheEnd) {
  CacheBenchResult result = measured(true);
  result.latency.levels[1].cycles = 0.0;  // no clock reading for that level
  result.latency.levels[2] = {};          // not measured
  // A zero cycles value leaves the last cell empty but keeps the trailing comma. A cleared level
  // leaves both latency cells empty. The cycles here are the raw 1646.212, with six decimals.
  EXPECT_EQ(format_cache_report_csv(result),
            "level,data_size_bytes,time_min_sec,bandwidth_gbs,gflops,fits_in_cache,latency_ns,"
            "latency_cycles\n"
            "L1,36864,0.000000,300.000000,75.000000,true,1.200000,4.080000\n"
            "L2,786432,0.000003,250.000000,62.500000,true,4.150000,\n"
            "L3,25165824,0.001000,100.000000,25.000000,true,,\n"
            "RAM,134217720,0.010000,15.000000,3.750000,false,484.180000,1646.212000\n");
}

}  // namespace
}  // namespace vantorel
