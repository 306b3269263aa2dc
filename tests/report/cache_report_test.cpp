#include "report/cache_report.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace vantorel {
namespace {

// 48 KiB L1, 1.25 MiB L2, 30 MiB L3; the L2 working set does not fit its cache.
CacheBenchResult four_levels() {
  CacheBenchResult result;
  result.cache = CacheInfo{49152, 32768, 1310720, 31457280, 64, true, true, true};
  result.threads = 2;
  result.warmup_performed = true;
  result.levels = {
      {0, 36864, 49152, 0.00013, 0.0001234, 123.456, 20.5, true},
      {1, 1572864, 1310720, 0.002, 0.0015, 80.126, 13.3, false},
      {2, 25165824, 31457280, 0.03, 0.025, 50.0, 8.25, true},
      {3, 125829120, 125829120, 0.2, 0.19, 20.5, 3.4, false},
  };
  return result;
}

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
const std::string kFoot =
    kBorder + "| * = Data size exceeds target cache level                                 |\n" +
    kBorder;

TEST(CacheReport, TextTable) {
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
  const std::string want =
      "{\"mode\":\"cache\",\"threads\":2,\"warmup_performed\":true,"
      "\"cache_info\":{\"l1_data_kb\":48,\"l2_kb\":1280,\"l3_mb\":30,\"line_size\":64},"
      "\"levels\":["
      "{\"level\":\"L1\",\"data_size_bytes\":36864,\"cache_size_bytes\":49152,"
      "\"time_avg_sec\":0.000130000,\"time_min_sec\":0.000123400,\"bandwidth_gbs\":123.456000000,"
      "\"gflops\":20.500000000,\"fits_in_cache\":true},"
      "{\"level\":\"L2\",\"data_size_bytes\":1572864,\"cache_size_bytes\":1310720,"
      "\"time_avg_sec\":0.002000000,\"time_min_sec\":0.001500000,\"bandwidth_gbs\":80.126000000,"
      "\"gflops\":13.300000000,\"fits_in_cache\":false},"
      "{\"level\":\"L3\",\"data_size_bytes\":25165824,\"cache_size_bytes\":31457280,"
      "\"time_avg_sec\":0.030000000,\"time_min_sec\":0.025000000,\"bandwidth_gbs\":50.000000000,"
      "\"gflops\":8.250000000,\"fits_in_cache\":true},"
      "{\"level\":\"RAM\",\"data_size_bytes\":125829120,\"cache_size_bytes\":125829120,"
      "\"time_avg_sec\":0.200000000,\"time_min_sec\":0.190000000,\"bandwidth_gbs\":20.500000000,"
      "\"gflops\":3.400000000,\"fits_in_cache\":false}"
      "]}";
  const std::string json = format_cache_report_json(four_levels());
  EXPECT_EQ(json, want);
  const auto doc = nlohmann::json::parse(json);
  EXPECT_EQ(doc["levels"].size(), 4u);
}

TEST(CacheReport, CsvTable) {
  EXPECT_EQ(format_cache_report_csv(four_levels()),
            "level,data_size_bytes,time_min_sec,bandwidth_gbs,gflops,fits_in_cache\n"
            "L1,36864,0.000123,123.456000,20.500000,true\n"
            "L2,1572864,0.001500,80.126000,13.300000,false\n"
            "L3,25165824,0.025000,50.000000,8.250000,true\n"
            "RAM,125829120,0.190000,20.500000,3.400000,false\n");
}

TEST(CacheReport, NoLevelsAndUnreportedCaches) {
  CacheBenchResult result;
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
            "level,data_size_bytes,time_min_sec,bandwidth_gbs,gflops,fits_in_cache\n");
}

TEST(CacheReport, DataSizeUnitsAndLevelNames) {
  struct Case {
    std::int32_t level;
    std::uint64_t bytes;
    std::string cell;
  };
  const Case cases[] = {
      {0, 49152, "| L1*         |           48 KB|"},
      {1, 1310720, "| L2*         |            1 MB|"},
      {2, 512, "| L3*         |            0 KB|"},
      {7, 1048576, "| Unknown*    |            1 MB|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    CacheBenchResult result;
    result.levels = {CacheLevelResult{c.level, c.bytes, 0, 0.0, 0.0, 0.0, 0.0, false}};
    EXPECT_NE(format_cache_report_text(result).find(c.cell), std::string::npos);
  }
  EXPECT_EQ(cache_level_name(3), "RAM");
  EXPECT_EQ(cache_level_name(-1), "Unknown");
}

}  // namespace
}  // namespace vantorel
