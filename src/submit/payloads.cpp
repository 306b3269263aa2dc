/*
 * Builds the compact JSON documents that the program sends to the results server for compute,
 * precision-comparison, single-run and cache runs. Each public builder starts a CompactJson and
 * writes the nickname, the "benchmark" and "results" objects and the open "cpu" object. It then
 * writes the shared tail through write_tail and finishes the document, and with_conditions splices
 * the measurement conditions in as the last member. CompactJson keeps a single comma flag, so
 * members must be written in document order, and each object or array must be closed by the
 * function that opened it or by the caller documented to close it. Overloads without a platform
 * argument read the running system through current_submission_platform and delegate.
 */
#include "submit/payloads.hpp"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/number_text.hpp"
#include "core/utf8.hpp"
#include "report/cache_report.hpp"
#include "report/conditions_report.hpp"
#include "submit/integrity.hpp"

namespace vantorel {
namespace {

// The measurement conditions after every other member, outside the digests: the server
// stores and shows them but cannot check them. Left out when nothing of them was measured.
std::string with_conditions(std::string payload, const std::vector<PhaseConditions>& phases) {
  // One phase is enough to count as measured: a known load, a spread of zero or more, or a clock
  // reading above zero. A negative spread and a clock of 0 are treated as not measured.
  bool measured = false;
  for (const PhaseConditions& p : phases) {
    measured = measured || p.load.known || p.spread >= 0.0 || p.clock_before_mhz > 0.0;
  }
  // Splicing needs the closing brace of the outer object. A payload that does not end in '}' is
  // returned untouched, and so is one where no phase was measured.
  if (!measured || payload.empty() || payload.back() != '}') return payload;
  // Dropping the brace reopens the outer object, so the added member follows the last one after a
  // comma, and the brace is put back after it.
  payload.pop_back();
  return payload + ",\"conditions\":" + format_conditions_json(phases, false) + "}";
}

constexpr std::string_view kClientVersion = "1.0.0";

// Writes compact JSON: no blanks, members separated by commas.
class CompactJson {
 public:
  // need_comma_ is the only state. open() clears it, so the first member of a new object or array
  // gets no comma, and every value or close sets it. For example, object("a").integer("b",
  // 1).end_object().integer("c", 2) gives {"a":{"b":1},"c":2} once finished. Nothing checks
  // nesting: each opened bracket must be closed by a matching end_ call.
  CompactJson() { open('{'); }

  CompactJson& object(std::string_view key) {
    write_key(key);
    open('{');
    return *this;
  }
  CompactJson& array(std::string_view key) {
    write_key(key);
    open('[');
    return *this;
  }
  // Writes an unnamed object inside an array: no key is written, and the comma comes only from a
  // previous element.
  CompactJson& array_object() {
    separate();
    open('{');
    return *this;
  }
  CompactJson& end_object() { return close('}'); }
  CompactJson& end_array() { return close(']'); }

  // Escapes through json_escape, for text that may hold quotes, backslashes or control characters.
  CompactJson& text(std::string_view key, std::string_view value) {
    return word(key, json_escape(value));
  }
  // For fixed words that need no escaping.
  CompactJson& word(std::string_view key, std::string_view value) {
    write_key(key);
    out_ += '"';
    out_ += value;
    out_ += '"';
    return value_written();
  }
  // The text comes from fixed9_text, so a value too small for its nine decimals is written as
  // zero.
  CompactJson& number(std::string_view key, double value) {
    return literal(key, fixed9_text(value));
  }
  CompactJson& integer(std::string_view key, std::int64_t value) {
    return literal(key, std::to_string(value));
  }
  CompactJson& unsigned_integer(std::string_view key, std::uint64_t value) {
    return literal(key, std::to_string(value));
  }
  CompactJson& boolean(std::string_view key, bool value) {
    return literal(key, value ? "true" : "false");
  }
  // Writes the value unquoted and exactly as given, so it must already be valid JSON.
  CompactJson& literal(std::string_view key, std::string_view value) {
    write_key(key);
    out_ += value;
    return value_written();
  }

  // Closes the outer object opened by the constructor and moves the text out. The buffer is moved
  // from, so the builder must not be reused afterwards.
  std::string finish() {
    close('}');
    return std::move(out_);
  }

 private:
  void separate() {
    if (need_comma_) out_ += ',';
  }
  void write_key(std::string_view key) {
    separate();
    out_ += '"';
    out_ += key;
    out_ += "\":";
  }
  void open(char bracket) {
    out_ += bracket;
    need_comma_ = false;
  }
  // A closed object or array is itself a value, so the next member needs a comma.
  CompactJson& close(char bracket) {
    out_ += bracket;
    return value_written();
  }
  CompactJson& value_written() {
    need_comma_ = true;
    return *this;
  }

  std::string out_;
  bool need_comma_ = false;
};

// The first statement leaves "benchmark" open, so the nested "size" object and the remaining
// members land inside it. The last end_object closes "benchmark" itself.
void write_benchmark(CompactJson& json, std::string_view mode, const BenchConfig& config,
                     std::string_view precision, std::int64_t threads, std::uint64_t iterations) {
  json.object("benchmark").word("mode", mode);
  json.object("size")
      .unsigned_integer("Nx", config.size.Nx)
      .unsigned_integer("Ny", config.size.Ny)
      .unsigned_integer("Nz", config.size.Nz)
      .end_object();
  json.word("precision", precision)
      .integer("threads", threads)
      .unsigned_integer("repeats", config.repeats)
      .unsigned_integer("iterations", iterations)
      .end_object();
}

// The "cpu" object; "instructions" is left open for the caller to add or not.
void write_cpu_head(CompactJson& json, const CpuInfo& cpu, std::int32_t socket_count,
                    std::int32_t selected_socket) {
  // The caller closes "cpu". The single-run path does so at once, while compute and precision
  // payloads first add "instructions".
  json.object("cpu")
      .text("arch", cpu.arch)
      .text("vendor", cpu.vendor)
      .text("model", cpu.model)
      .unsigned_integer("logical_cores", static_cast<std::uint32_t>(cpu.logical_cores))
      .unsigned_integer("physical_cores", static_cast<std::uint32_t>(cpu.physical_cores))
      .integer("socket_count", socket_count)
      .integer("selected_socket", selected_socket);
}

std::int64_t cache_kb(bool present, std::uint64_t bytes) {
  // Shifting by 10 gives whole kibibytes and drops any remainder: 32768 bytes give 32, and 1000
  // bytes give 0. A level that is not present is reported as 0.
  return present ? std::int64_t{static_cast<std::int32_t>(bytes >> 10)} : 0;
}

// "simd", "cache", "os", "integrity" and "client_version", shared by the three kinds.
void write_tail(CompactJson& json, const CpuInfo& cpu, const SubmissionPlatform& platform,
                std::string_view os_version, std::string_view fingerprint, std::string_view token) {
  // Each object opened here is also closed here, and the outer document stays open, so callers can
  // still add "session_id" or "cache_levels" after it. The OS is always written as Linux, and the
  // fingerprint and token both get a "sha256:" prefix.
  const SimdCapabilities& simd = platform.simd;
  json.object("simd")
      .boolean("sse2", simd.sse2)
      .boolean("avx", simd.avx)
      .boolean("avx2", simd.avx2)
      .boolean("avx512f", simd.avx512f)
      .boolean("neon", simd.arm_neon)
      .boolean("neon_fp16", simd.arm_neon_fp16)
      .end_object();
  json.object("cache")
      .integer("l1_data_kb", cache_kb(cpu.cache.has_l1, cpu.cache.l1_data))
      .integer("l2_kb", cache_kb(cpu.cache.has_l2, cpu.cache.l2))
      .integer("l3_kb", cache_kb(cpu.cache.has_l3, cpu.cache.l3))
      .end_object();
  json.object("os")
      .word("name", "Linux")
      .word("type", "linux")
      .text("version", os_version)
      .end_object();
  json.object("integrity")
      .word("hardware_fingerprint", "sha256:" + std::string(fingerprint))
      .word("token", "sha256:" + std::string(token))
      .end_object();
  json.word("client_version", kClientVersion);
}

// A nickname typed in a terminal of another encoding is not UTF-8, and a strict server
// refuses a document that is not. The digests do not cover it, so it may change here.
std::string shown_nickname(const std::string& nickname) {
  // An empty nickname becomes "Anonymous". Any other nickname goes through valid_utf8 and is then
  // escaped by text().
  return nickname.empty() ? "Anonymous" : valid_utf8(nickname);
}

// Every member of the single-run payload, in order; the caller closes the document.
void write_single_members(CompactJson& json, const BenchResult& result, const BenchConfig& config,
                          const CpuInfo& cpu, const std::string& nickname,
                          const SubmissionPlatform& platform) {
  // The fingerprint is computed once and used both for the token and in "integrity", so the two
  // always agree.
  const std::string fingerprint = hardware_fingerprint(cpu);
  json.text("nickname", shown_nickname(nickname));
  write_benchmark(json, mode_name(config.mode), config, precision_name(config.precision),
                  config.threads, result.iterations);

  json.object("results")
      .number("time_avg_sec", result.time_avg)
      .number("time_min_sec", result.time_min)
      .number("time_stddev_sec", result.time_stddev)
      .number("gflops_avg", result.gflops_avg)
      .number("gflops_max", result.gflops_max)
      .unsigned_integer("total_flops", result.total_flops)
      .end_object();

  // Uses the socket count from the CpuInfo and the socket chosen in the config. end_object then
  // closes "cpu" without "instructions".
  write_cpu_head(json, cpu, cpu.socket_count, config.socket);
  json.end_object();
  // The outer object is left open so that build_cache_payload can add "cache_levels" before
  // finishing.
  write_tail(json, cpu, platform, platform.os_version, fingerprint,
             single_token(result, config, fingerprint));
}

// The four levels in order, each with its arrays allocated and a time and rates to show: a
// value below the last of the 9 decimals would be sent as a zero.
bool all_levels_measured(const CacheBenchResult& result) {
  // Requires exactly four entries, with the entry at position i carrying level i, so a reordered
  // or partial result is refused.
  if (result.levels.size() != 4) return false;
  for (std::size_t i = 0; i < result.levels.size(); ++i) {
    const CacheLevelResult& level = result.levels[i];
    if (level.level != static_cast<std::int32_t>(i) || level.data_size_bytes == 0 ||
        level.cache_size_bytes == 0) {
      return false;
    }
    for (const double value :
         {level.time_avg_sec, level.time_min_sec, level.bandwidth_gbs, level.gflops}) {
      // The comparison is negated so that NaN fails as well, and isfinite rejects infinity. For
      // example, a time of 5e-10 fails while 1e-9 passes.
      if (!(value >= 1e-9) || !std::isfinite(value)) return false;
    }
  }
  return true;
}

}  // namespace

SubmissionPlatform current_submission_platform() {
  // Reads the SIMD capabilities and the OS version each time it is called.
  return SubmissionPlatform{simd_capabilities(), os_version_string()};
}

// Each of these overloads only adds current_submission_platform() and delegates to the full
// builder.
std::string build_compute_payload(const ComputeSubmission& submission, const BenchConfig& config,
                                  const CpuInfo& cpu, const std::string& nickname) {
  return build_compute_payload(submission, config, cpu, nickname, current_submission_platform());
}

std::string build_precision_payload(const PrecisionSubmission& submission,
                                    const BenchConfig& config, const CpuInfo& cpu,
                                    const std::string& nickname) {
  return build_precision_payload(submission, config, cpu, nickname, current_submission_platform());
}

std::string build_single_payload(const BenchResult& result, const BenchConfig& config,
                                 const CpuInfo& cpu, const std::string& nickname) {
  return build_single_payload(result, config, cpu, nickname, current_submission_platform());
}

std::string build_compute_payload(const ComputeSubmission& submission, const BenchConfig& config,
                                  const CpuInfo& cpu, const std::string& nickname,
                                  const SubmissionPlatform& platform) {
  const std::string fingerprint = hardware_fingerprint(cpu);
  CompactJson json;
  json.text("nickname", shown_nickname(nickname));
  // A compute run is always sent with precision "float" and one iteration; the config supplies
  // only the size and repeats.
  write_benchmark(json, "compute", config, "float", submission.mt_threads, 1);

  // The multi-threaded phase fills the shared single-run fields. Its time serves as both average
  // and minimum, the stddev is a fixed 0.0, and total_flops is gflops × 1e9 × seconds, truncated:
  // 12.5 GFLOP/s over 2 s gives 25000000000.
  json.object("results")
      .number("time_avg_sec", submission.mt_time_sec)
      .number("time_min_sec", submission.mt_time_sec)
      .literal("time_stddev_sec", "0.0")
      .number("gflops_avg", submission.mt_gflops)
      .number("gflops_max", submission.mt_gflops)
      .unsigned_integer("total_flops",
                        truncate_to_u64(submission.mt_gflops * 1e9 * submission.mt_time_sec))
      .number("st_time_sec", submission.st_time_sec)
      .number("st_gflops", submission.st_gflops)
      .integer("st_score", submission.st_score)
      .integer("st_threads", submission.st_threads)
      .number("mt_time_sec", submission.mt_time_sec)
      .number("mt_gflops", submission.mt_gflops)
      .integer("mt_score", submission.mt_score)
      .integer("mt_threads", submission.mt_threads)
      .integer("overall_score", submission.overall_score)
      .text("simd_level", submission.simd_level);
  // The "frequency" object appears only when the run measured frequency, and its "available"
  // member is then always true.
  if (submission.frequency_available) {
    json.object("frequency")
        .number("min_mhz", submission.min_mhz)
        .number("max_mhz", submission.max_mhz)
        .number("avg_mhz", submission.avg_mhz)
        .literal("available", "true")
        .end_object();
  }
  // Closes "results".
  json.end_object();

  write_cpu_head(json, cpu, submission.socket_count, submission.selected_socket);
  // Here "cpu" gets "instructions", listed from the platform's SIMD capabilities, before it is
  // closed.
  json.text("instructions", instruction_set_list(platform.simd)).end_object();
  // The submission's own OS version takes precedence, and the platform's is used when it is empty.
  const std::string& os_version =
      submission.os_version.empty() ? platform.os_version : submission.os_version;
  write_tail(json, cpu, platform, os_version, fingerprint,
             compute_token(submission, config, fingerprint));
  // Written after "client_version", inside the outer object, and only when a session id is
  // present.
  if (!submission.session_id.empty()) json.text("session_id", submission.session_id);
  // finish() closes the document, and any measured conditions then go after every other member.
  return with_conditions(json.finish(), submission.conditions);
}

std::string build_precision_payload(const PrecisionSubmission& submission,
                                    const BenchConfig& config, const CpuInfo& cpu,
                                    const std::string& nickname,
                                    const SubmissionPlatform& platform) {
  const std::string fingerprint = hardware_fingerprint(cpu);
  CompactJson json;
  json.text("nickname", shown_nickname(nickname));
  // Sends the config's thread count, with "precision" set to "all" and iterations to 1, since each
  // row below carries its own iterations.
  write_benchmark(json, "precision_all", config, "all", config.threads, 1);

  // Opens both "results" and its "precision_results" array. With no entries, the array is written
  // empty.
  json.object("results").array("precision_results");
  for (const auto& entry : submission.entries) {
    json.array_object().text("precision", entry.precision);
    // Only fp16 rows record whether they ran emulated or native.
    if (entry.precision == "fp16") json.text("fp16_mode", entry.fp16_mode);
    json.number("bytes_per_element", entry.bytes_per_element)
        .boolean("is_integer", entry.is_integer)
        .boolean("is_emulated", entry.is_emulated)
        .number("time_min_sec", entry.time_min_sec)
        .number("time_avg_sec", entry.time_avg_sec)
        .number("time_stddev_sec", entry.time_stddev_sec)
        .number("gflops_avg", entry.gflops_avg)
        .number("gflops_max", entry.gflops_max)
        .unsigned_integer("total_flops", entry.total_flops)
        .unsigned_integer("iterations", entry.iterations)
        .end_object();
  }
  // Closes the array and then "results".
  json.end_array().end_object();

  write_cpu_head(json, cpu, submission.socket_count, submission.selected_socket);
  json.text("instructions", instruction_set_list(platform.simd)).end_object();
  const std::string& os_version =
      submission.os_version.empty() ? platform.os_version : submission.os_version;
  write_tail(json, cpu, platform, os_version, fingerprint,
             precision_token(submission, config, fingerprint));
  if (!submission.session_id.empty()) json.text("session_id", submission.session_id);
  return with_conditions(json.finish(), submission.conditions);
}

std::string build_single_payload(const BenchResult& result, const BenchConfig& config,
                                 const CpuInfo& cpu, const std::string& nickname,
                                 const SubmissionPlatform& platform) {
  CompactJson json;
  write_single_members(json, result, config, cpu, nickname, platform);
  // A single-run payload carries one phase of conditions, derived from the result and the
  // precision's display name.
  return with_conditions(
      json.finish(), {bench_conditions(precision_display_name(config.precision, true), result)});
}

BenchResult cache_submission_result(const CacheBenchResult& result) {
  BenchResult bench;
  // Without any levels, a default-constructed BenchResult is returned, and the payload reports its
  // defaults.
  if (result.levels.empty()) return bench;
  const CacheLevelResult& first = result.levels.front();
  // The first level stands for the whole run, with its minimum time used as both times: 4 GFLOP/s
  // over 0.5 s gives a total_flops of 2000000000.
  bench.time_avg = first.time_min_sec;
  bench.time_min = first.time_min_sec;
  bench.time_stddev = 0.0;
  bench.gflops_avg = first.gflops;
  bench.gflops_max = first.gflops;
  bench.total_flops = truncate_to_u64(first.gflops * 1e9 * first.time_min_sec);
  bench.iterations = 1;
  return bench;
}

std::string build_cache_payload(const CacheBenchResult& result, const BenchConfig& config,
                                const CpuInfo& cpu, const std::string& nickname) {
  return build_cache_payload(result, config, cpu, nickname, current_submission_platform());
}

std::string build_cache_payload(const CacheBenchResult& result, const BenchConfig& config,
                                const CpuInfo& cpu, const std::string& nickname,
                                const SubmissionPlatform& platform) {
  CompactJson json;
  // The single-run members come from the first level and leave the outer object open for
  // "cache_levels".
  write_single_members(json, cache_submission_result(result), config, cpu, nickname, platform);
  // Lists only a complete, measured set of four levels. Otherwise the member is dropped and the
  // rest of the document is still sent.
  if (all_levels_measured(result)) {
    json.array("cache_levels");
    for (const CacheLevelResult& level : result.levels) {
      json.array_object()
          .word("level", cache_level_name(level.level))
          .unsigned_integer("data_size_bytes", level.data_size_bytes)
          .unsigned_integer("cache_size_bytes", level.cache_size_bytes)
          .number("time_avg_sec", level.time_avg_sec)
          .number("time_min_sec", level.time_min_sec)
          .number("bandwidth_gbs", level.bandwidth_gbs)
          .number("gflops", level.gflops)
          .boolean("fits_in_cache", level.fits_in_cache)
          .end_object();
    }
    json.end_array();
  }
  // The conditions come from the cache result through cache_conditions, even when "cache_levels"
  // was left out.
  return with_conditions(json.finish(), cache_conditions(result));
}

}  // namespace vantorel
