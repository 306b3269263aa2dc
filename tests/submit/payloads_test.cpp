/*
 * Golden-text tests for the JSON documents sent with benchmark results. Compute, precision,
 * single-run and cache documents are built from fixed records and compared byte for byte, after
 * fill has put the expected digests into the golden text. test_cpu, test_platform and test_config
 * supply the machine and run settings, and each case changes only what it needs. Further tables
 * cover the conditions member, nickname and field edge cases, UTF-8 repair and JSON escaping. Each
 * whole document is also checked with nlohmann::json as valid JSON.
 */
#include "submit/payloads.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "core/utf8.hpp"
#include "submit/sha256.hpp"

namespace vantorel {
namespace {

// Replaces every "{FP}" and "{TOKEN}" of a golden text.
std::string fill(std::string text, const std::string& fingerprint, const std::string& token) {
  // After each replacement the mark is searched again from the start, so every occurrence is
  // replaced; fingerprint marks go first, then token marks.
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{FP}", fingerprint},
                                    std::pair<std::string, std::string>{"{TOKEN}", token}}) {
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

CpuInfo test_cpu() {
  CpuInfo cpu;
  cpu.arch = "x86_64";
  cpu.vendor = "GenuineIntel";
  cpu.model = "Test CPU @ 3.00GHz";
  cpu.logical_cores = 16;
  cpu.physical_cores = 8;
  // Byte sizes. The documents give them in KiB (48, 1024, 32768), and l1_inst is not sent.
  cpu.cache.l1_data = 48 * 1024;
  cpu.cache.l1_inst = 32 * 1024;
  cpu.cache.l2 = 1024 * 1024;
  cpu.cache.l3 = 32 * 1024 * 1024;
  cpu.cache.has_l1 = cpu.cache.has_l2 = cpu.cache.has_l3 = true;
  cpu.socket_count = 2;
  return cpu;
}

// The fingerprint expected for test_cpu: its vendor, model, arch and two core counts joined with
// '|'.
const std::string kFingerprint = sha256_hex("GenuineIntel|Test CPU @ 3.00GHz|x86_64|16|8");

SubmissionPlatform test_platform() {
  SubmissionPlatform platform;
  // sse4_2 has no member in the simd object of kTail; it shows only in the instructions text.
  platform.simd.sse2 = platform.simd.sse4_2 = platform.simd.avx = platform.simd.avx2 = true;
  platform.os_version = "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64 x86_64";
  return platform;
}

BenchConfig test_config() {
  BenchConfig config;
  config.size = GridSize{256, 256, 256};
  config.threads = 16;
  config.repeats = 5;
  return config;
}

ComputeSubmission test_compute() {
  ComputeSubmission s;
  // More than nine decimals, so the golden text shows the rounding: 10.000123456789 is written as
  // 10.000123457.
  s.st_time_sec = 10.000123456789;
  s.st_gflops = 12.5;
  s.st_score = 1250;
  s.st_threads = 1;
  s.mt_time_sec = 10.5;
  s.mt_gflops = 150.25;
  s.mt_score = 15025;
  s.mt_threads = 16;
  s.overall_score = 8137;
  s.simd_level = "scalar_fp64";
  s.min_mhz = 3000.0;
  s.max_mhz = 3500.5;
  s.avg_mhz = 3300.25;
  s.frequency_available = true;
  s.socket_count = 2;
  s.selected_socket = 1;
  s.session_id = "18c0-d09122ae";
  return s;
}

PrecisionSubmission test_precision() {
  PrecisionSubmission s;
  PrecisionSubmissionEntry fp16;
  fp16.precision = "fp16";
  fp16.fp16_mode = "emulated";
  fp16.bytes_per_element = 2.0;
  fp16.is_emulated = true;
  fp16.time_min_sec = 0.001;
  fp16.time_avg_sec = 0.0015;
  fp16.time_stddev_sec = 0.0002;
  fp16.gflops_avg = 10.5;
  fp16.gflops_max = 12.75;
  fp16.total_flops = 123456789;
  fp16.iterations = 100;
  PrecisionSubmissionEntry int8;
  int8.precision = "int8";
  int8.fp16_mode = "native";
  int8.bytes_per_element = 1.0;
  int8.is_integer = true;
  int8.time_min_sec = 0.0005;
  int8.time_avg_sec = 0.0006;
  int8.time_stddev_sec = 0.00001;
  int8.gflops_avg = 40.0;
  int8.gflops_max = 41.5;
  int8.total_flops = 987654321;
  int8.iterations = 200;
  s.entries = {fp16, int8};
  s.socket_count = 2;
  s.selected_socket = -1;
  s.os_version = "Custom OS 1";
  s.session_id = "abc-1";
  return s;
}

BenchResult test_single_result() {
  BenchResult r;
  r.times = {0.2, 0.3};
  r.time_avg = 0.25;
  r.time_min = 0.2;
  r.time_stddev = 0.01;
  r.gflops_avg = 8.0;
  r.gflops_max = 10.0;
  r.total_flops = 2000000000;
  r.iterations = 50;
  return r;
}

// The members every golden document shares, taken from test_platform's flags and test_cpu's
// caches.
constexpr const char* kTail =
    R"("simd":{"sse2":true,"avx":true,"avx2":true,"avx512f":false,"neon":false,"neon_fp16":false},)"
    R"("cache":{"l1_data_kb":48,"l2_kb":1024,"l3_kb":32768},)";

TEST(ComputePayload, MatchesGoldenText) {
  // The compute token hashes, in order: mode, the three grid sizes, threads, both GFLOPS figures
  // with nine decimals, both scores, and the fingerprint.
  const std::string token =
      sha256_hex("compute|256|256|256|16|12.500000000|150.250000000|1250|15025|" + kFingerprint);
  // The generic results come from the multi-thread run. time_avg and time_min are both mt_time_sec
  // and stddev is 0.0. total_flops 1577625000000 is 150.25 GFLOPS × 10.5 s × 1e9. The benchmark
  // part says precision "float" and iterations 1, whatever the config.
  const std::string golden = fill(
      std::string(R"({"nickname":"tester",)"
                  R"("benchmark":{"mode":"compute","size":{"Nx":256,"Ny":256,"Nz":256},)"
                  R"("precision":"float","threads":16,"repeats":5,"iterations":1},)"
                  R"("results":{"time_avg_sec":10.500000000,"time_min_sec":10.500000000,)"
                  R"("time_stddev_sec":0.0,"gflops_avg":150.250000000,"gflops_max":150.250000000,)"
                  R"("total_flops":1577625000000,"st_time_sec":10.000123457,)"
                  R"("st_gflops":12.500000000,"st_score":1250,"st_threads":1,)"
                  R"("mt_time_sec":10.500000000,"mt_gflops":150.250000000,"mt_score":15025,)"
                  R"("mt_threads":16,"overall_score":8137,"simd_level":"scalar_fp64",)"
                  R"("frequency":{"min_mhz":3000.000000000,"max_mhz":3500.500000000,)"
                  R"("avg_mhz":3300.250000000,"available":true}},)"
                  R"("cpu":{"arch":"x86_64","vendor":"GenuineIntel","model":"Test CPU @ 3.00GHz",)"
                  R"("logical_cores":16,"physical_cores":8,"socket_count":2,"selected_socket":1,)"
                  R"("instructions":"SSE2,SSE4.2,AVX,AVX2"},)") +
          kTail +
          R"("os":{"name":"Linux","type":"linux",)"
          R"("version":"Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64 x86_64"},)"
          R"("integrity":{"hardware_fingerprint":"sha256:{FP}","token":"sha256:{TOKEN}"},)"
          R"("client_version":"1.0.0","session_id":"18c0-d09122ae"})",
      kFingerprint, token);
  const std::string payload =
      build_compute_payload(test_compute(), test_config(), test_cpu(), "tester", test_platform());
  EXPECT_EQ(payload, golden);
  EXPECT_TRUE(nlohmann::json::accept(payload));
}

// The conditions follow every other member, the session identifier included, and change no
// digest; a record without measured conditions sends none.
TEST(ComputePayload, ConditionsComeLastOutsideTheDigests) {
  ComputeSubmission submission = test_compute();
  const std::string plain =
      build_compute_payload(submission, test_config(), test_cpu(), "tester", test_platform());
  PhaseConditions busy;
  busy.phase = "Single-Core";
  // The golden part shows this load as one processor, others_percent 50.0 and steal_percent 0.0.
  busy.load = {true, 1, 0.5, 0.0};
  busy.clock_before_mhz = 3000.0;
  busy.clock_after_mhz = 2950.0;
  submission.conditions = {busy, PhaseConditions{"All-Cores"}};
  const std::string with =
      build_compute_payload(submission, test_config(), test_cpu(), "tester", test_platform());
  // The conditions member takes the place of the plain document's closing brace, so everything
  // before it, digests included, is unchanged. clock_ratio 0.983 is 2950 / 3000 rounded to three
  // places. The top-level disturbed is true because one phase is. The phase given only its name
  // writes nulls, processors 0 and disturbed false.
  EXPECT_EQ(with, plain.substr(0, plain.size() - 1) +
                      R"(,"conditions":{"disturbed":true,"phases":[{"phase":"Single-Core",)"
                      R"("processors":1,"others_percent":50.0,"steal_percent":0.0,)"
                      R"("clock_before_mhz":3000,"clock_after_mhz":2950,"clock_ratio":0.983,)"
                      R"("spread_percent":null,"disturbed":true},{"phase":"All-Cores",)"
                      R"("processors":0,"others_percent":null,"steal_percent":null,)"
                      R"("clock_before_mhz":null,"clock_after_mhz":null,"clock_ratio":null,)"
                      R"("spread_percent":null,"disturbed":false}]}})");
  // A list holding only an unmeasured phase sends no conditions member at all.
  submission.conditions = {PhaseConditions{"Single-Core"}};
  EXPECT_EQ(build_compute_payload(submission, test_config(), test_cpu(), "tester", test_platform()),
            plain);
}

TEST(PrecisionPayload, MatchesGoldenText) {
  // After mode, grid and threads, each entry adds its name, gflops_avg and time_min_sec with nine
  // decimals; the fingerprint comes last.
  const std::string token = sha256_hex(
      "precision_all|256|256|256|16|fp16|10.500000000|0.001000000|int8|40.000000000|0.000500000|" +
      kFingerprint);
  // The int8 record has fp16_mode "native", yet its golden row has no such member. Flags left
  // unset in a record are written as false, selected_socket -1 is kept, and the record's
  // os_version replaces the platform's.
  const std::string golden = fill(
      std::string(R"({"nickname":"tester",)"
                  R"("benchmark":{"mode":"precision_all","size":{"Nx":256,"Ny":256,"Nz":256},)"
                  R"("precision":"all","threads":16,"repeats":5,"iterations":1},)"
                  R"("results":{"precision_results":[)"
                  R"({"precision":"fp16","fp16_mode":"emulated","bytes_per_element":2.000000000,)"
                  R"("is_integer":false,"is_emulated":true,"time_min_sec":0.001000000,)"
                  R"("time_avg_sec":0.001500000,"time_stddev_sec":0.000200000,)"
                  R"("gflops_avg":10.500000000,"gflops_max":12.750000000,)"
                  R"("total_flops":123456789,"iterations":100},)"
                  R"({"precision":"int8","bytes_per_element":1.000000000,)"
                  R"("is_integer":true,"is_emulated":false,"time_min_sec":0.000500000,)"
                  R"("time_avg_sec":0.000600000,"time_stddev_sec":0.000010000,)"
                  R"("gflops_avg":40.000000000,"gflops_max":41.500000000,)"
                  R"("total_flops":987654321,"iterations":200}]},)"
                  R"("cpu":{"arch":"x86_64","vendor":"GenuineIntel","model":"Test CPU @ 3.00GHz",)"
                  R"("logical_cores":16,"physical_cores":8,"socket_count":2,"selected_socket":-1,)"
                  R"("instructions":"SSE2,SSE4.2,AVX,AVX2"},)") +
          kTail +
          R"("os":{"name":"Linux","type":"linux","version":"Custom OS 1"},)"
          R"("integrity":{"hardware_fingerprint":"sha256:{FP}","token":"sha256:{TOKEN}"},)"
          R"("client_version":"1.0.0","session_id":"abc-1"})",
      kFingerprint, token);
  const std::string payload = build_precision_payload(test_precision(), test_config(), test_cpu(),
                                                      "tester", test_platform());
  EXPECT_EQ(payload, golden);
  EXPECT_TRUE(nlohmann::json::accept(payload));
}

TEST(SinglePayload, MatchesGoldenText) {
  BenchConfig config = test_config();
  config.mode = BenchMode::Stencil;
  config.precision = PrecisionType::FP64;
  config.threads = 8;
  config.repeats = 3;
  config.socket = 0;
  // Mode, grid, precision, threads, repeats, then time_avg, time_min, gflops_avg and gflops_max
  // with nine decimals, total_flops and the fingerprint.
  const std::string token = sha256_hex(
      "stencil|256|256|256|fp64|8|3|0.250000000|0.200000000|8.000000000|10.000000000|2000000000|" +
      kFingerprint);
  // iterations 50 comes from the result, and selected_socket 0 from the config. The cpu object has
  // no instructions member in this document. spread_percent 40.0 matches (0.3 − 0.2) / 0.25 over
  // the two times, and the phase is named after the precision.
  const std::string golden =
      fill(std::string(
               R"({"nickname":"tester",)"
               R"("benchmark":{"mode":"stencil","size":{"Nx":256,"Ny":256,"Nz":256},)"
               R"("precision":"fp64","threads":8,"repeats":3,"iterations":50},)"
               R"("results":{"time_avg_sec":0.250000000,"time_min_sec":0.200000000,)"
               R"("time_stddev_sec":0.010000000,"gflops_avg":8.000000000,)"
               R"("gflops_max":10.000000000,"total_flops":2000000000},)"
               R"("cpu":{"arch":"x86_64","vendor":"GenuineIntel","model":"Test CPU @ 3.00GHz",)"
               R"("logical_cores":16,"physical_cores":8,"socket_count":2,"selected_socket":0},)") +
               kTail +
               R"("os":{"name":"Linux","type":"linux",)"
               R"("version":"Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64 x86_64"},)"
               R"("integrity":{"hardware_fingerprint":"sha256:{FP}","token":"sha256:{TOKEN}"},)"
               R"("client_version":"1.0.0",)"
               // After the members above and outside the digests: how the repeats were
               // measured (here only their spread is known).
               R"("conditions":{"disturbed":true,"phases":[{"phase":"FP64","processors":0,)"
               R"("others_percent":null,"steal_percent":null,"clock_before_mhz":null,)"
               R"("clock_after_mhz":null,"clock_ratio":null,"spread_percent":40.0,)"
               R"("disturbed":true}]}})",
           kFingerprint, token);
  const std::string payload =
      build_single_payload(test_single_result(), config, test_cpu(), "tester", test_platform());
  EXPECT_EQ(payload, golden);
  EXPECT_TRUE(nlohmann::json::accept(payload));
}

// Four levels as a machine with 48 KiB L1, 1 MiB L2 and 32 MiB L3 measures them.
CacheBenchResult test_cache_result() {
  CacheBenchResult result;
  // The first three data sizes are 3/4 of their caches; the last is 8 bytes below its cache size
  // and is the only one that does not fit.
  const std::uint64_t sizes[] = {36864, 786432, 25165824, 134217720};
  const std::uint64_t caches[] = {49152, 1048576, 33554432, 134217728};
  const double times[] = {0.0000012345, 0.0000456789, 0.0031234567, 0.0201234567};
  for (std::int32_t i = 0; i < 4; ++i) {
    CacheLevelResult level;
    // Indices 0 to 3, which the document writes as "L1", "L2", "L3" and "RAM".
    level.level = i;
    level.data_size_bytes = sizes[i];
    level.cache_size_bytes = caches[i];
    level.time_min_sec = times[i];
    level.time_avg_sec = times[i] * 1.25;
    level.bandwidth_gbs = static_cast<double>(sizes[i]) / times[i] / 1e9;
    // For level 0: 36864 / 0.0000012345 / 1e9 ≈ 29.861 GB/s, and a quarter of that, ≈ 7.465, as
    // GFLOPS.
    level.gflops = static_cast<double>(sizes[i]) / 4.0 / times[i] / 1e9;
    level.fits_in_cache = i < 3;
    result.levels.push_back(level);
  }
  return result;
}

// The cache document is the single-run document of its first level, member for member and
// digit for digit, with the levels added after its last member and outside its digests.
TEST(CachePayload, AddsTheLevelsAfterTheSingleRunMembers) {
  BenchConfig config = test_config();
  config.mode = BenchMode::Cache;
  const CacheBenchResult result = test_cache_result();
  const std::string payload =
      build_cache_payload(result, config, test_cpu(), "tester", test_platform());
  // The single-run view of the cache result, which the cache document must begin with.
  const std::string single = build_single_payload(cache_submission_result(result), config,
                                                  test_cpu(), "tester", test_platform());

  // The first level as results, and the token over those figures as the single run has it.
  const std::string token = sha256_hex(
      "cache|256|256|256|float|16|5|0.000001234|0.000001234|7.465370595|7.465370595|9216|" +
      kFingerprint);
  // time_avg_sec here is the level's minimum, 0.0000012345 at nine decimals, not its average of
  // 0.000001543.
  EXPECT_NE(single.find(R"("results":{"time_avg_sec":0.000001234,"time_min_sec":0.000001234,)"
                        R"("time_stddev_sec":0.000000000,"gflops_avg":7.465370595,)"
                        R"("gflops_max":7.465370595,"total_flops":9216})"),
            std::string::npos)
      << single;
  EXPECT_NE(single.find("\"token\":\"sha256:" + token + "\""), std::string::npos);

  // Everything except the single document's closing brace must match; the substr below starts
  // where that brace stood.
  ASSERT_EQ(payload.compare(0, single.size() - 1, single, 0, single.size() - 1), 0) << payload;
  // time_avg_sec is the minimum × 1.25, for example 0.0000012345 × 1.25 printed as 0.000001543.
  EXPECT_EQ(payload.substr(single.size() - 1),
            R"(,"cache_levels":[)"
            R"({"level":"L1","data_size_bytes":36864,"cache_size_bytes":49152,)"
            R"("time_avg_sec":0.000001543,"time_min_sec":0.000001234,"bandwidth_gbs":29.861482382,)"
            R"("gflops":7.465370595,"fits_in_cache":true},)"
            R"({"level":"L2","data_size_bytes":786432,"cache_size_bytes":1048576,)"
            R"("time_avg_sec":0.000057099,"time_min_sec":0.000045679,"bandwidth_gbs":17.216526668,)"
            R"("gflops":4.304131667,"fits_in_cache":true},)"
            R"({"level":"L3","data_size_bytes":25165824,"cache_size_bytes":33554432,)"
            R"("time_avg_sec":0.003904321,"time_min_sec":0.003123457,"bandwidth_gbs":8.057042699,)"
            R"("gflops":2.014260675,"fits_in_cache":true},)"
            R"({"level":"RAM","data_size_bytes":134217720,"cache_size_bytes":134217728,)"
            R"("time_avg_sec":0.025154321,"time_min_sec":0.020123457,"bandwidth_gbs":6.669714950,)"
            R"("gflops":1.667428738,"fits_in_cache":false}]})");
  EXPECT_TRUE(nlohmann::json::accept(payload));
}

TEST(CachePayload, LeavesTheLevelsOutUnlessAllFourWereMeasured) {
  BenchConfig config = test_config();
  config.mode = BenchMode::Cache;
  struct Case {
    std::string name;
    std::function<void(CacheBenchResult&)> change;
    bool with_levels;
  };
  // The list is left out when a level has zero size and times, when a time is below a nanosecond,
  // when there are not four levels, or when the levels are out of order.
  const Case cases[] = {
      {"all four", [](CacheBenchResult&) {}, true},
      {"L3 arrays not allocated",
       [](CacheBenchResult& r) {
         r.levels[2].data_size_bytes = 0;
         r.levels[2].time_min_sec = r.levels[2].time_avg_sec = 0.0;
         r.levels[2].bandwidth_gbs = r.levels[2].gflops = 0.0;
       },
       false},
      {"a time below a nanosecond", [](CacheBenchResult& r) { r.levels[0].time_min_sec = 4e-10; },
       false},
      {"three levels", [](CacheBenchResult& r) { r.levels.pop_back(); }, false},
      {"out of order", [](CacheBenchResult& r) { std::swap(r.levels[1], r.levels[2]); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CacheBenchResult result = test_cache_result();
    c.change(result);
    const std::string payload =
        build_cache_payload(result, config, test_cpu(), "", test_platform());
    EXPECT_EQ(payload.find("\"cache_levels\":[") != std::string::npos, c.with_levels);
    if (!c.with_levels) {
      // Without the list the document equals the single-run one exactly.
      EXPECT_EQ(payload, build_single_payload(cache_submission_result(result), config, test_cpu(),
                                              "", test_platform()));
    }
  }
}

// The edge cases, each a change of the fixed records and a part of the text it must give.
TEST(ComputePayload, HandlesEdgeCases) {
  struct Case {
    std::string name;
    std::string nickname;
    void (*change)(ComputeSubmission&, CpuInfo&);
    std::string expected_part;
    bool at_end;
  };
  // Each row pairs a change to the fixed records with a piece of text the document must contain,
  // or must end with when at_end is set.
  const Case cases[] = {
      {"empty nickname", "", [](ComputeSubmission&, CpuInfo&) {}, R"({"nickname":"Anonymous",)",
       false},
      {"quote and 0x01 in nickname",
       "a\"b\x01"
       "c",
       [](ComputeSubmission&, CpuInfo&) {}, R"({"nickname":"a\"b\u0001c",)", false},
      // Typed in a Latin-1 terminal: a strict JSON parser refuses the raw byte.
      {"Latin-1 nickname", "Jos\xe9", [](ComputeSubmission&, CpuInfo&) {},
       "{\"nickname\":\"Jos\xef\xbf\xbd\",", false},
      {"no frequency", "x", [](ComputeSubmission& s, CpuInfo&) { s.frequency_available = false; },
       R"("simd_level":"scalar_fp64"},"cpu":)", false},
      {"no L3", "x", [](ComputeSubmission&, CpuInfo& cpu) { cpu.cache.has_l3 = false; },
       R"("l3_kb":0})", false},
      {"no session id", "x", [](ComputeSubmission& s, CpuInfo&) { s.session_id.clear(); },
       R"("client_version":"1.0.0"})", true},
      {"record OS text wins", "x",
       [](ComputeSubmission& s, CpuInfo&) { s.os_version = "Other \"OS\""; },
       R"("version":"Other \"OS\""})", false},
      {"control bytes in the model", "x",
       [](ComputeSubmission&, CpuInfo& cpu) { cpu.model = "A\tB\nC"; }, R"("model":"A\tB\nC")",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComputeSubmission submission = test_compute();
    CpuInfo cpu = test_cpu();
    c.change(submission, cpu);
    const std::string payload =
        build_compute_payload(submission, test_config(), cpu, c.nickname, test_platform());
    if (c.at_end) {
      ASSERT_GE(payload.size(), c.expected_part.size());
      EXPECT_EQ(payload.substr(payload.size() - c.expected_part.size()), c.expected_part);
    } else {
      EXPECT_NE(payload.find(c.expected_part), std::string::npos) << payload;
    }
    const auto document = nlohmann::json::parse(payload);
    EXPECT_EQ(document["nickname"],
              c.nickname.empty() ? std::string("Anonymous") : valid_utf8(c.nickname));
  }
}

TEST(ValidUtf8, ReplacesEveryByteOfAMalformedSequence) {
  struct Case {
    std::string name;
    std::string text;
    std::string valid;
  };
  // The three-byte sequence that stands in for each rejected byte.
  const std::string r = "\xef\xbf\xbd";
  // Every byte of a sequence that cannot be valid becomes one r. This covers a lone lead byte, the
  // two bytes of a truncated sequence, an overlong form, an encoded surrogate and a value beyond
  // the Unicode range. Control bytes stay for json_escape.
  const Case cases[] = {
      {"ASCII", "tester 1", "tester 1"},
      {"UTF-8 kept", "Jos\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "Jos\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"Latin-1", "Jos\xe9", "Jos" + r},
      {"truncated at the end", "a\xe2\x82", "a" + r + r},
      {"overlong slash", "\xc0\xaf", r + r},
      {"surrogate", "\xed\xa0\x80", r + r + r},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
      {"control bytes stay for the escaper", "a\x01", "a\x01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valid_utf8(c.text), c.valid);
  }
}

TEST(PrecisionPayload, WritesFp16ModeOnlyForFp16) {
  const auto document = nlohmann::json::parse(
      build_precision_payload(test_precision(), test_config(), test_cpu(), "", test_platform()));
  const auto& rows = document["results"]["precision_results"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["fp16_mode"], "emulated");
  // The int8 row has no fp16_mode although its record holds "native".
  EXPECT_FALSE(rows[1].contains("fp16_mode"));
  // An empty nickname is sent as "Anonymous".
  EXPECT_EQ(document["nickname"], "Anonymous");
}

TEST(JsonEscape, EscapesQuotesBackslashesAndControlBytes) {
  struct Case {
    std::string name;
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"plain", "abc 123", "abc 123"},
      {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
      {"named controls", "\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {"other controls", std::string("\x00\x01\x1f", 3), "\\u0000\\u0001\\u001f"},
      {"high bytes unchanged", "\xc3\xa9\x7f\xff", "\xc3\xa9\x7f\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_escape(c.text), c.escaped);
  }
}

}  // namespace
}  // namespace vantorel
