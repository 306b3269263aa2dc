#include "submit/integrity.hpp"

#include <charconv>
#include <chrono>
#include <random>
#include <utility>

#include "core/number_text.hpp"
#include "submit/sha256.hpp"

namespace vantorel {
namespace {

std::string hex_text(std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
  return std::string(buffer, result.ptr);
}

// Joins the token fields; every field is followed by "|" and the digest closes the text.
class TokenText {
 public:
  TokenText& add(std::string_view field) {
    text_ += field;
    text_ += '|';
    return *this;
  }
  TokenText& add(double value) { return add(fixed9_text(value)); }
  TokenText& add(std::int64_t value) { return add(std::to_string(value)); }
  TokenText& add(std::uint64_t value) { return add(std::to_string(value)); }
  std::string digest(std::string_view fingerprint) {
    text_ += fingerprint;
    return sha256_hex(text_);
  }

 private:
  std::string text_;
};

TokenText grid_fields(std::string_view head, const BenchConfig& config) {
  TokenText text;
  text.add(head).add(config.size.Nx).add(config.size.Ny).add(config.size.Nz);
  return text;
}

}  // namespace

std::string hardware_fingerprint(const CpuInfo& cpu) {
  return sha256_hex(cpu.vendor + "|" + cpu.model + "|" + cpu.arch + "|" +
                    std::to_string(cpu.logical_cores) + "|" + std::to_string(cpu.physical_cores));
}

std::string compute_token(const ComputeSubmission& submission, const BenchConfig& config,
                          std::string_view fingerprint) {
  return grid_fields("compute", config)
      .add(std::int64_t{submission.mt_threads})
      .add(submission.st_gflops)
      .add(submission.mt_gflops)
      .add(std::int64_t{submission.st_score})
      .add(std::int64_t{submission.mt_score})
      .digest(fingerprint);
}

std::string precision_token(const PrecisionSubmission& submission, const BenchConfig& config,
                            std::string_view fingerprint) {
  TokenText text = grid_fields("precision_all", config);
  text.add(std::uint64_t{config.threads});
  for (const auto& entry : submission.entries) {
    text.add(entry.precision).add(entry.gflops_avg).add(entry.time_min_sec);
  }
  return text.digest(fingerprint);
}

std::string single_token(const BenchResult& result, const BenchConfig& config,
                         std::string_view fingerprint) {
  return grid_fields(mode_name(config.mode), config)
      .add(precision_name(config.precision))
      .add(std::uint64_t{config.threads})
      .add(std::uint64_t{config.repeats})
      .add(result.time_avg)
      .add(result.time_min)
      .add(result.gflops_avg)
      .add(result.gflops_max)
      .add(result.total_flops)
      .digest(fingerprint);
}

std::string instruction_set_list() { return instruction_set_list(simd_capabilities()); }

std::string instruction_set_list(const SimdCapabilities& caps) {
  const std::pair<bool, const char*> sets[] = {
      {caps.sse2, "SSE2"},
      {caps.sse4_2, "SSE4.2"},
      {caps.avx, "AVX"},
      {caps.avx2, "AVX2"},
      {caps.avx512f, "AVX-512F"},
      {caps.avx512_fp16, "AVX-512_FP16"},
      {caps.avx512_vnni, "AVX-512_VNNI"},
  };
  std::string list;
  for (const auto& [present, name] : sets) {
    if (!present) continue;
    if (!list.empty()) list += ',';
    list += name;
  }
  return list.empty() ? "Scalar" : list;
}

std::string make_session_id() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto epoch_ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch);
  std::random_device source;
  return session_id_for_seed(static_cast<std::int64_t>(epoch_ms.count()),
                             static_cast<std::uint32_t>(source()));
}

std::string session_id_for_seed(std::int64_t epoch_ms, std::uint32_t seed) {
  std::mt19937 generator(seed);
  const auto first = static_cast<std::uint16_t>(generator() >> 16);
  const auto second = static_cast<std::uint16_t>(generator() >> 16);
  return session_id_text(epoch_ms, first, second);
}

std::string session_id_text(std::int64_t epoch_ms, std::uint16_t first, std::uint16_t second) {
  return hex_text(epoch_ms) + "-" + hex_text(first) + hex_text(second);
}

}  // namespace vantorel
