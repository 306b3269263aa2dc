/*
 * Tests the server's screening of client documents. Each case starts from a fixture document built
 * by the client's own payload code and changes one member through a JSON pointer. screen_document
 * must then either refuse with a message that begins with the expected text, or return nothing to
 * accept. Further tests fix simd_flops_per_cycle to a figure for each precision. They also check
 * that held_for_review flags a stored result only when one of its rates lies more than three times
 * above or below the median of at least five peers.
 */
#include "server/screen.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "server_fixtures.hpp"

namespace vantorel {
namespace {

using nlohmann::json;

// Picks the fixture document an Edit starts from. The fixture functions are called with fixed
// arguments, so each base is the same document on every call.
enum class Base { Compute, Precision, Single };

// Parses a fresh copy on each call, so an edit never carries over into the next case. A value
// outside the three enumerators falls through the switch to a null document.
json base_document(Base base) {
  switch (base) {
    case Base::Compute:
      return json::parse(testing::compute_document(0, "18c2f-ab12"));
    case Base::Precision:
      return json::parse(testing::precision_document());
    case Base::Single:
      return json::parse(testing::single_document());
  }
  return {};
}

// One member of a client document set to `value` (added when the client writes none).
struct Edit {
  // Label handed to SCOPED_TRACE, so a failing case is named in the test output.
  std::string name;
  Base base;
  // JSON pointer such as /results/precision_results/0/gflops_avg. Array indices address entries by
  // their position in the fixture document.
  std::string pointer;
  json value;
};

json edited(const Edit& edit) {
  json document = base_document(edit.base);
  // operator[] with a json_pointer creates the missing objects and members along the path. That is
  // what lets a case add a member the client never writes, as the cache_levels[3] case does.
  document[json::json_pointer(edit.pointer)] = edit.value;
  return document;
}

// The length-limit cases pass a two-byte unit here, so a limit that counts bytes instead of
// characters would be caught.
std::string repeated(const std::string& unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

// Each unedited fixture must pass. Otherwise a refusal case below could fail on some other member
// than the one it edits.
TEST(ScreenDocument, AcceptsTheClientsOwnDocuments) {
  for (const Base base : {Base::Compute, Base::Precision, Base::Single}) {
    const auto refusal = screen_document(base_document(base));
    EXPECT_FALSE(refusal) << *refusal;
  }
}

// The fixture machine: 16 logical and 8 physical cores, one socket. The precision comparison
// lists float, fp64, fp16, int8 and fp4; the single run is a cache run in float.
TEST(ScreenDocument, RefusesEachFigureBeyondItsBoundNamingMemberAndBound) {
  struct Case {
    Edit edit;
    std::string message;
  };
  // Bounds follow from the fixture machine. Threads may be up to 4 x 16 logical cores = 64. Rate
  // caps multiply flops per cycle and core by 7 GHz and the 8 physical cores: float gives 64 x 7 x
  // 8 = 3584, and scalar FP64 on one core gives 4 x 7 x 1 = 28. With one socket, selected_socket
  // allows only -1 and 0.
  const Case cases[] = {
      {{"no cores", Base::Compute, "/cpu/logical_cores", 0},
       "Member cpu.logical_cores must be 1..4096"},
      {{"too many cores", Base::Compute, "/cpu/logical_cores", 4097},
       "Member cpu.logical_cores must be 1..4096"},
      {{"no physical cores", Base::Single, "/cpu/physical_cores", 0},
       "Member cpu.physical_cores must be 1..4096"},
      {{"physical above logical", Base::Single, "/cpu/physical_cores", 17},
       "Member cpu.physical_cores must be at most cpu.logical_cores (16)"},
      {{"negative sockets", Base::Precision, "/cpu/socket_count", -5},
       "Member cpu.socket_count must be 1..64"},
      {{"too many sockets", Base::Precision, "/cpu/socket_count", 65},
       "Member cpu.socket_count must be 1..64"},
      {{"socket that is not there", Base::Compute, "/cpu/selected_socket", 1},
       "Member cpu.selected_socket must be -1..0"},
      {{"socket below -1", Base::Single, "/cpu/selected_socket", -2},
       "Member cpu.selected_socket must be -1..0"},
      {{"threads 2^31-1", Base::Compute, "/benchmark/threads", 2147483647},
       "Member benchmark.threads must be 1..64 (4 x cpu.logical_cores)"},
      {{"threads over 4 per core", Base::Single, "/benchmark/threads", 65},
       "Member benchmark.threads must be 1..64"},
      {{"all-cores threads", Base::Compute, "/results/mt_threads", 65},
       "Member results.mt_threads must be 1..64"},
      {{"single-core threads", Base::Compute, "/results/st_threads", 65},
       "Member results.st_threads must be 1..64"},
      {{"scalar single core", Base::Compute, "/results/st_gflops", 28.001},
       "Member results.st_gflops must be at most 28 (scalar FP64: 4 flops per cycle and core "
       "at 7 GHz, 1 core)"},
      {{"scalar all cores", Base::Compute, "/results/mt_gflops", 224.5},
       "Member results.mt_gflops must be at most 224 (scalar FP64: 4 flops per cycle and core "
       "at 7 GHz, 8 cores)"},
      {{"1e308 GFLOPS", Base::Compute, "/results/gflops_avg", 1e308},
       "Member results.gflops_avg must be at most 224"},
      {{"SIMD FP32", Base::Precision, "/results/precision_results/0/gflops_avg", 3584.5},
       "Member results.precision_results[0].gflops_avg must be at most 3584 (float: 64 flops "
       "per cycle and core at 7 GHz, 8 cores)"},
      {{"SIMD FP64", Base::Precision, "/results/precision_results/1/gflops_max", 1792.5},
       "Member results.precision_results[1].gflops_max must be at most 1792 (fp64: 32 flops"},
      {{"INT8", Base::Precision, "/results/precision_results/3/gflops_avg", 14336.5},
       "Member results.precision_results[3].gflops_avg must be at most 14336 (int8: 256"},
      {{"single run in float", Base::Single, "/results/gflops_max", 3584.5},
       "Member results.gflops_max must be at most 3584 (float"},
      {{"zero time", Base::Single, "/results/time_min_sec", 0},
       "Member results.time_min_sec must be more than 0 and at most 86400 seconds"},
      {{"time over a day", Base::Compute, "/results/mt_time_sec", 86400.5},
       "Member results.mt_time_sec must be more than 0 and at most 86400 seconds"},
      {{"spread over a day", Base::Precision, "/results/precision_results/2/time_stddev_sec",
        86401},
       "Member results.precision_results[2].time_stddev_sec must be 0 and at most 86400"},
      {{"clock", Base::Compute, "/results/frequency/max_mhz", 10000.5},
       "Member results.frequency.max_mhz must be 0..10000"},
      {{"negative cache", Base::Single, "/cache/l3_kb", -1}, "Member cache.l3_kb must be 0.."},
      {{"element width", Base::Precision, "/results/precision_results/4/bytes_per_element", 0},
       "Member results.precision_results[4].bytes_per_element must be more than 0"},
      // A data rate, wherever a document carries one.
      {{"a cache level the digests do not cover", Base::Single, "/cache_levels/3/bandwidth_gbs",
        1e9},
       "Member cache_levels[3].bandwidth_gbs must be more than 0 and at most 14336 GB/s"},
      {{"no bandwidth", Base::Single, "/results/levels/0/bandwidth_gbs", 0},
       "Member results.levels[0].bandwidth_gbs must be more than 0 and at most 14336 GB/s "
       "(256 bytes per cycle and core at 7 GHz, 8 cores)"},
      {{"bandwidth", Base::Single, "/results/levels/0/bandwidth_gbs", 14336.5},
       "Member results.levels[0].bandwidth_gbs must be more than 0 and at most 14336 GB/s"},
      {{"60,000-character nickname", Base::Single, "/nickname", repeated("x", 60000)},
       "Member nickname must be at most 64 characters"},
      {{"65-character nickname", Base::Compute, "/nickname", repeated("\xc3\xa9", 65)},
       "Member nickname must be at most 64 characters"},
      {{"model", Base::Single, "/cpu/model", repeated("m", 257)},
       "Member cpu.model must be at most 256 characters"},
      {{"os version", Base::Precision, "/os/version", repeated("v", 257)},
       "Member os.version must be at most 256 characters"},
      {{"session", Base::Compute, "/session_id", repeated("s", 257)},
       "Member session_id must be at most 256 characters"},
      {{"text in an entry", Base::Precision, "/results/precision_results/2/fp16_mode",
        repeated("f", 257)},
       "Member results.precision_results[2].fp16_mode must be at most 256 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edit.name);
    const auto refusal = screen_document(edited(c.edit));
    // ASSERT rather than EXPECT, because the next line dereferences the refusal.
    ASSERT_TRUE(refusal);
    // rfind(message, 0) returns 0 only when the refusal starts with the expected text, so several
    // cases give just the head of a longer message.
    EXPECT_EQ(refusal->rfind(c.message, 0), 0u) << *refusal;
  }
}

// Every bound is inclusive. The value each refusal case steps past must itself still be accepted,
// such as 64 threads or 28.0 GFLOPS on one scalar core.
TEST(ScreenDocument, AcceptsTheEdgesOfEachBound) {
  // The fp4 cap is 512 x 7 x 8 = 28672. Sixty-four two-byte units make 128 bytes, yet they pass
  // the 64-character nickname limit that 65 of them break.
  const Edit cases[] = {
      {"4096 logical cores", Base::Compute, "/cpu/logical_cores", 4096},
      {"physical equal to logical", Base::Single, "/cpu/physical_cores", 16},
      {"64 sockets", Base::Precision, "/cpu/socket_count", 64},
      {"every socket", Base::Compute, "/cpu/selected_socket", -1},
      {"the first socket", Base::Single, "/cpu/selected_socket", 0},
      {"4 threads per logical core", Base::Single, "/benchmark/threads", 64},
      {"scalar single core", Base::Compute, "/results/st_gflops", 28.0},
      {"scalar all cores", Base::Compute, "/results/mt_gflops", 224.0},
      {"SIMD FP32", Base::Precision, "/results/precision_results/0/gflops_avg", 3584.0},
      {"FP4", Base::Precision, "/results/precision_results/4/gflops_max", 28672.0},
      {"a day", Base::Single, "/results/time_avg_sec", 86400.0},
      {"no spread", Base::Single, "/results/time_stddev_sec", 0.0},
      {"clock", Base::Compute, "/results/frequency/avg_mhz", 10000.0},
      {"no L3", Base::Single, "/cache/l3_kb", 0},
      {"bandwidth", Base::Single, "/results/levels/0/bandwidth_gbs", 14336.0},
      {"64 two-byte characters", Base::Compute, "/nickname", repeated("\xc3\xa9", 64)},
      {"256-character model", Base::Single, "/cpu/model", repeated("m", 256)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refusal = screen_document(edited(c));
    EXPECT_FALSE(refusal) << *refusal;
  }
}

// Flops per cycle double each time the element width halves, from 32 for the 64-bit types up to
// 512 for fp4. bf12, a name outside that set, also gets 512.
TEST(SimdFlopsPerCycle, ScalesWithTheElementWidth) {
  struct Case {
    const char* precision;
    double flops;
  };
  const Case cases[] = {{"double", 32}, {"fp64", 32}, {"float", 64}, {"fp16", 128},
                        {"int8", 256},  {"fp4", 512}, {"bf12", 512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.precision);
    EXPECT_EQ(simd_flops_per_cycle(c.precision), c.flops);
  }
}

// A single-kind result that carries only a rate; every other member keeps its default.
StoredResult single_rate(double gflops) {
  StoredResult r;
  r.kind = "single";
  r.gflops = gflops;
  return r;
}

// The median of 9, 10, 10, 11 and 100 is 10, so the accepted band runs from 10/3 to 30 inclusive.
// The outlier 100 does not move the median.
TEST(HeldForReview, OnlyFiguresMoreThanThreeTimesFromTheModelMedian) {
  // Median 10 over five released results.
  const std::vector<StoredResult> five = {single_rate(9), single_rate(10), single_rate(10),
                                          single_rate(11), single_rate(100)};
  // Dropping the 100 leaves four peers, fewer than the five needed before any result is held.
  const std::vector<StoredResult> four(five.begin(), five.begin() + 4);
  StoredResult compute;
  compute.kind = "compute";
  compute.st_gflops = 5.0;
  compute.mt_gflops = 40.0;
  std::vector<StoredResult> compute_peers(5, compute);
  // 121 exceeds 3 x 40 = 120 on the all-cores rate while the single-core rate stays at 5, so one
  // rate alone is enough to hold the result.
  StoredResult fast_all_cores = compute;
  fast_all_cores.mt_gflops = 121.0;
  StoredResult precision;
  precision.gflops_fp32 = 100.0;
  precision.gflops_int8 = 300.0;
  std::vector<StoredResult> precision_peers(5, precision);
  StoredResult slow_int8 = precision;
  // 99 is below 300 / 3 = 100 for int8, even though fp32 matches its peers.
  slow_int8.gflops_int8 = 99.0;
  StoredResult no_int8 = precision;
  // With int8 absent, the result has no figure to compare for that precision, so this case is not
  // held.
  no_int8.gflops_int8.reset();
  struct Case {
    std::string name;
    StoredResult result;
    std::vector<StoredResult> peers;
    bool held;
  };
  // Peers at zero give a median of 0, and then nothing is held, even at 1000.
  const Case cases[] = {
      {"three times the median", single_rate(30.0), five, false},
      {"above three times", single_rate(30.01), five, true},
      {"a third of the median", single_rate(10.0 / 3.0), five, false},
      {"below a third", single_rate(3.33), five, true},
      {"four released results are too few", single_rate(1000.0), four, false},
      {"no peers", single_rate(1000.0), {}, false},
      {"peers at 0", single_rate(1000.0), std::vector<StoredResult>(5, single_rate(0.0)), false},
      {"compute within", compute, compute_peers, false},
      {"compute all-cores rate", fast_all_cores, compute_peers, true},
      {"one precision of five", slow_int8, precision_peers, true},
      {"a precision the result lacks", no_int8, precision_peers, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(held_for_review(c.result, c.peers), c.held);
  }
}

}  // namespace
}  // namespace vantorel
