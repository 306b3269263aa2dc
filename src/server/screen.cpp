/*
 * Checks a submitted JSON document against plausibility bounds and returns the first violation as
 * text. It first range-checks the counts under cpu, benchmark, results and cache. The core and
 * thread counts found there then bound the numeric figures under results and cache_levels, which
 * are judged by their member names. Last, string values are limited in characters. A Refusal
 * thrown anywhere in that walk unwinds to screen_document, which returns its message; nullopt
 * means the document passed. held_for_review separately flags a result whose rates stray too far
 * from the median of its peers.
 */
#include "server/screen.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vantorel {
namespace {

using nlohmann::json;

// Thrown by refuse and caught only in screen_document, so a violation deep in the recursion ends
// the whole screen at once.
struct Refusal {
  std::string message;
};

[[noreturn]] void refuse(const std::string& path, const std::string& bound) {
  // For example "Member cpu.physical_cores must be 1..N", where N is the upper bound.
  throw Refusal{"Member " + path + " must be " + bound};
}

// Whole bounds print as integers ("28", "1792"), others with the digits they need.
std::string bound_text(double value) {
  char buffer[64];
  // Fractions and values of 1e15 or more go through %.6g instead, so 0.5 prints as "0.5" and 2e15
  // as "2e+15".
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
  }
  return buffer;
}

std::string child(const std::string& path, std::string_view name) {
  // The top level has an empty path, so child("", "cpu") is "cpu" and child("cpu", "l2_kb") is
  // "cpu.l2_kb".
  return path.empty() ? std::string(name) : path + "." + std::string(name);
}

const json* member(const json& object, std::string_view name) {
  // A parent that is not an object behaves as if the member were absent, which callers treat as
  // "use the default".
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::int64_t> integer_of(const json* value) {
  // Only JSON integers count: 4.0 or "4" yield nullopt, and count_within then treats the member as
  // missing.
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    // Unsigned values above the int64 maximum clamp to it instead of wrapping negative, so they
    // still fail any upper bound.
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(number, std::numeric_limits<std::int64_t>::max()));
  }
  return value->get<std::int64_t>();
}

// The integer member `name` of `object`, when present, within [low, high].
std::optional<std::int64_t> count_within(const json& object, const std::string& path,
                                         std::string_view name, std::int64_t low, std::int64_t high,
                                         const std::string& why = "") {
  const std::optional<std::int64_t> value = integer_of(member(object, name));
  // An absent or non-integer member passes unchecked; the caller supplies its default through
  // value_or.
  if (value && (*value < low || *value > high)) {
    refuse(child(path, name),
           std::to_string(low) + ".." + std::to_string(high) + (why.empty() ? "" : " " + why));
  }
  return value;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::size_t code_points(const std::string& text) {
  // The parser let only well-formed UTF-8 through: count the bytes that start a character.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char ch) {
    // "é" is the two bytes 0xC3 0xA9; only 0xC3 is not a continuation byte, so it counts as one
    // character.
    return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  }));
}

void screen_texts(const json& node, const std::string& path) {
  if (node.is_string()) {
    // The path must equal "nickname" exactly, so only the top-level nickname gets the nickname
    // limit; a nested one gets kMaxTextLength.
    const std::size_t limit = path == "nickname" ? kMaxNicknameLength : kMaxTextLength;
    if (code_points(node.get_ref<const std::string&>()) > limit) {
      refuse(path, "at most " + std::to_string(limit) + " characters");
    }
  } else if (node.is_object()) {
    // Only values are measured; member names just extend the path used in the message.
    for (const auto& [name, value] : node.items()) screen_texts(value, child(path, name));
  } else if (node.is_array()) {
    for (std::size_t i = 0; i < node.size(); ++i) {
      screen_texts(node[i], path + "[" + std::to_string(i) + "]");
    }
  }
}

// What the rates of one part of the document are measured with.
struct RateContext {
  std::string label;  // "scalar FP64", "fp16", ...
  // Peak flops per cycle and core for this context's number type; multiplied by kMaxClockGhz and a
  // core count to give a rate bound.
  double flops_per_cycle = 0.0;
  std::int64_t physical_cores = 1;
  // Read only when scalar is set and the figure is st_gflops.
  std::int64_t single_core_threads = 1;  // cores the single-core test may have used
  // Set only for the compute mode's scalar FP64 baseline; it also blocks per-entry precision
  // contexts below.
  bool scalar = false;
};

RateContext element_context(std::string_view precision, std::int64_t physical_cores) {
  // Non-scalar, so st_gflops in such a context is bounded by all physical cores like any other
  // rate.
  RateContext context;
  context.label = std::string(precision);
  context.flops_per_cycle = simd_flops_per_cycle(precision);
  context.physical_cores = physical_cores;
  return context;
}

void screen_rate(const RateContext& context, std::string_view name, double value,
                 const std::string& path) {
  // The single-core test of the compute mode runs on one core, whatever the machine has.
  const std::int64_t cores =
      context.scalar && name == "st_gflops"
          ? std::clamp<std::int64_t>(context.single_core_threads, 1, context.physical_cores)
          : context.physical_cores;
  const double bound = context.flops_per_cycle * kMaxClockGhz * static_cast<double>(cores);
  // Written negated so NaN, whose comparisons are all false, is refused too.
  if (!(std::isfinite(value) && value >= 0.0 && value <= bound)) {
    refuse(path, "at most " + bound_text(bound) + " (" + context.label + ": " +
                     bound_text(context.flops_per_cycle) + " flops per cycle and core at " +
                     bound_text(kMaxClockGhz) + " GHz, " + std::to_string(cores) +
                     (cores == 1 ? " core)" : " cores)"));
  }
}

void screen_figure(const RateContext& context, std::string_view name, double value,
                   const std::string& path) {
  // The first matching pattern decides; names matching none, such as "repeats" or "size_x", pass
  // unchecked.
  if (name.find("gflops") != std::string_view::npos) {
    screen_rate(context, name, value, path);
  } else if (ends_with(name, "_sec")) {
    // A standard deviation may be 0; every other duration must be positive.
    const bool spread = name.find("stddev") != std::string_view::npos;
    if (!(std::isfinite(value) && (spread ? value >= 0.0 : value > 0.0) && value <= kMaxSeconds)) {
      refuse(path, std::string(spread ? "0" : "more than 0") + " and at most " +
                       bound_text(kMaxSeconds) + " seconds");
    }
  } else if (name.find("bandwidth") != std::string_view::npos || ends_with(name, "_gbs")) {
    // The bandwidth bound ignores the context's flops per cycle and always uses all physical
    // cores.
    const double bound =
        kBytesPerCycle * kMaxClockGhz * static_cast<double>(context.physical_cores);
    if (!(std::isfinite(value) && value > 0.0 && value <= bound)) {
      refuse(path, "more than 0 and at most " + bound_text(bound) + " GB/s (" +
                       bound_text(kBytesPerCycle) + " bytes per cycle and core at " +
                       bound_text(kMaxClockGhz) + " GHz, " +
                       std::to_string(context.physical_cores) + " cores)");
    }
  } else if (ends_with(name, "_mhz")) {
    if (!(std::isfinite(value) && value >= 0.0 && value <= kMaxMhz)) {
      refuse(path, "0.." + bound_text(kMaxMhz));
    }
  } else if (name == "bytes_per_element") {
    if (!(std::isfinite(value) && value > 0.0 && value <= kMaxBytesPerElement)) {
      refuse(path, "more than 0 and at most " + bound_text(kMaxBytesPerElement));
    }
  }
}

// Every number below `node`; an object with a "precision" text measures that element type
// (the entries of a precision comparison), unless the whole document is scalar.
void screen_figures(const json& node, const std::string& path, const RateContext& context) {
  if (node.is_object()) {
    // The copy means a "precision" entry changes the bounds for its own object and everything
    // below it, while sibling objects keep the outer context.
    RateContext inner = context;
    const json* precision = member(node, "precision");
    // In a scalar compute document the entries' precision texts are ignored and the FP64 baseline
    // bounds everything.
    if (!context.scalar && precision != nullptr && precision->is_string()) {
      inner = element_context(precision->get_ref<const std::string&>(), context.physical_cores);
    }
    for (const auto& [name, value] : node.items()) {
      const std::string at = child(path, name);
      if (value.is_number()) {
        // Integer members are converted to double here, so counts named like figures are checked
        // the same way.
        screen_figure(inner, name, value.get<double>(), at);
      } else {
        screen_figures(value, at, inner);
      }
    }
  } else if (node.is_array()) {
    for (std::size_t i = 0; i < node.size(); ++i) {
      // Array elements inherit the context unchanged; each element object may still switch it
      // through its own "precision".
      screen_figures(node[i], path + "[" + std::to_string(i) + "]", context);
    }
  }
}

void screen(const json& document) {
  // A missing cpu or benchmark member is screened as an empty object, so every count falls back to
  // its default.
  static const json kEmpty = json::object();
  const json* cpu_member = member(document, "cpu");
  const json& cpu = cpu_member != nullptr ? *cpu_member : kEmpty;
  // Absent counts default to 1, making the later bounds those of a one-core machine.
  const auto logical = count_within(cpu, "cpu", "logical_cores", 1, kMaxCores).value_or(1);
  const auto physical = count_within(cpu, "cpu", "physical_cores", 1, kMaxCores).value_or(1);
  // With logical_cores absent it defaults to 1, so physical_cores 8 alone is refused here.
  if (physical > logical) {
    refuse("cpu.physical_cores", "at most cpu.logical_cores (" + std::to_string(logical) + ")");
  }
  const auto sockets = count_within(cpu, "cpu", "socket_count", 1, kMaxSockets).value_or(1);
  // Two sockets allow -1..1; with socket_count absent only -1 and 0 pass.
  count_within(cpu, "cpu", "selected_socket", -1, sockets - 1, "(-1: every socket)");

  const std::int64_t max_threads = kThreadsPerLogicalCore * logical;
  const std::string threads_why =
      "(" + std::to_string(kThreadsPerLogicalCore) + " x cpu.logical_cores)";
  const json* benchmark_member = member(document, "benchmark");
  const json& benchmark = benchmark_member != nullptr ? *benchmark_member : kEmpty;
  count_within(benchmark, "benchmark", "threads", 1, max_threads, threads_why);
  const json* results = member(document, "results");
  std::int64_t st_threads = 1;
  if (results != nullptr) {
    // Kept because it narrows the core count of the compute mode's single-core rate bound.
    st_threads =
        count_within(*results, "results", "st_threads", 1, max_threads, threads_why).value_or(1);
    count_within(*results, "results", "mt_threads", 1, max_threads, threads_why);
  }

  if (const json* cache = member(document, "cache")) {
    for (const char* level : {"l1_data_kb", "l2_kb", "l3_kb"}) {
      // Zero is accepted, for a cache level that is reported as missing.
      count_within(*cache, "cache", level, 0, kMaxCacheKb);
    }
  }

  const json* mode = member(benchmark, "mode");
  const json* precision = member(benchmark, "precision");
  RateContext context;
  // A mode that is not the string "compute", or absent, takes the element-type branch.
  if (mode != nullptr && *mode == "compute") {
    // The compute mode's rates are its scalar FP64 baseline.
    context.label = "scalar FP64";
    context.flops_per_cycle = kScalarFp64FlopsPerCycle;
    context.physical_cores = physical;
    context.single_core_threads = st_threads;
    context.scalar = true;
  } else {
    // A missing or non-string precision becomes "", which simd_flops_per_cycle treats as the
    // narrowest type, the loosest bound.
    context = element_context(
        precision != nullptr && precision->is_string() ? precision->get<std::string>() : "",
        physical);
  }
  if (results != nullptr) screen_figures(*results, "results", context);
  // A cache run's levels other than the first are not covered by the digests: they are
  // held to the same bounds.
  if (const json* levels = member(document, "cache_levels")) {
    screen_figures(*levels, "cache_levels", context);
  }

  // Texts are checked last, so a document with both a bad figure and an overlong text reports the
  // figure.
  screen_texts(document, "");
}

double median_of(std::vector<double>& values) {
  // Sorts the caller's vector in place and needs at least one value; an even count averages the
  // two middle values, so {1, 3, 5, 7} gives 4.
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

}  // namespace

double simd_flops_per_cycle(std::string_view precision) {
  // Halving the width doubles the bound: fp64 gives kSimdFp32FlopsPerCycle/2, fp16 twice it, int8
  // four times, and fp4 or an unknown name eight times.
  double bytes = 0.5;  // the narrowest type: the most generous bound for an unknown name
  if (precision == "double" || precision == "fp64") bytes = 8.0;
  if (precision == "float" || precision == "fp32") bytes = 4.0;
  if (precision == "fp16") bytes = 2.0;
  if (precision == "int8") bytes = 1.0;
  return kSimdFp32FlopsPerCycle * 4.0 / bytes;
}

std::optional<std::string> screen_document(const nlohmann::json& document) {
  try {
    screen(document);
  } catch (const Refusal& refusal) {
    return refusal.message;
  }
  return std::nullopt;
}

bool held_for_review(const StoredResult& result, const std::vector<StoredResult>& peers) {
  using Figure = std::optional<double> StoredResult::*;
  static constexpr Figure kFigures[] = {
      &StoredResult::st_gflops,   &StoredResult::mt_gflops,   &StoredResult::gflops,
      &StoredResult::gflops_fp64, &StoredResult::gflops_fp32, &StoredResult::gflops_fp16,
      &StoredResult::gflops_int8, &StoredResult::gflops_fp4,
  };
  std::vector<double> values;
  for (const Figure figure : kFigures) {
    const std::optional<double>& value = result.*figure;
    if (!value) continue;
    // Reused across figures; each figure's median uses only the peers that measured that figure.
    values.clear();
    for (const StoredResult& peer : peers) {
      if (peer.*figure) values.push_back(*(peer.*figure));
    }
    if (values.size() < kMinPeersForReview) continue;
    const double median = median_of(values);
    // Also skips a NaN median, since the comparison is then false.
    if (!(median > 0.0)) continue;
    // Were kHoldRatio 3 with a peer median of 100, values above 300 or below about 33.3 would hold
    // the result; any single figure out of range is enough.
    if (*value > kHoldRatio * median || *value < median / kHoldRatio) return true;
  }
  return false;
}

}  // namespace vantorel
