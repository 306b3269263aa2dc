/*
 * Builds SHA-256 hex digests that tie benchmark numbers to a hardware fingerprint, plus the
 * instruction-set list and session identifiers that a payload carries. The overloads taking
 * benchmark records convert each number to text once, with fixed9_text for doubles and decimal for
 * integers, and pass a text struct to the matching text overload. Those push each field through
 * TokenText in a fixed order and hash the joined text with the fingerprint at the end. The field
 * order and the number texts together make up the token format.
 */
#include "submit/integrity.hpp"

#include <charconv>
#include <chrono>
#include <random>
#include <utility>

#include "core/number_text.hpp"
#include "submit/sha256.hpp"

namespace vantorel {
namespace {

// Base 16, lower case, without padding or prefix: 255 gives "ff". 24 bytes hold the 16 digits and
// the sign of any int64.
std::string hex_text(std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
  return std::string(buffer, result.ptr);
}

// Joins the token fields; every field is followed by "|" and the digest closes the text.
class TokenText {
 public:
  // Returns itself so that calls chain; the order of the calls is the order the digest text has.
  TokenText& add(std::string_view field) {
    text_ += field;
    text_ += '|';
    return *this;
  }
  // Appends the fingerprint without a trailing "|", so add("a").add("b").digest("f") hashes
  // "a|b|f".
  std::string digest(std::string_view fingerprint) {
    text_ += fingerprint;
    return sha256_hex(text_);
  }

 private:
  std::string text_;
};

// Separate signed and unsigned overloads; callers pick one with a braced conversion, which the
// language rejects when it would narrow.
std::string decimal(std::int64_t value) { return std::to_string(value); }
std::string decimal(std::uint64_t value) { return std::to_string(value); }

}  // namespace

std::string hardware_fingerprint(const FingerprintTexts& texts) {
  // The fields are joined with "|" exactly as given, so any change in a stored text changes the
  // digest.
  return sha256_hex(texts.vendor + "|" + texts.model + "|" + texts.arch + "|" +
                    texts.logical_cores + "|" + texts.physical_cores);
}

std::string compute_token(const ComputeTokenTexts& texts, std::string_view fingerprint) {
  // A fixed "compute" label goes first, ahead of the sizes and results.
  return TokenText{}
      .add("compute")
      .add(texts.nx)
      .add(texts.ny)
      .add(texts.nz)
      .add(texts.mt_threads)
      .add(texts.st_gflops)
      .add(texts.mt_gflops)
      .add(texts.st_score)
      .add(texts.mt_score)
      .digest(fingerprint);
}

std::string precision_token(const PrecisionTokenTexts& texts, std::string_view fingerprint) {
  TokenText text;
  text.add("precision_all").add(texts.nx).add(texts.ny).add(texts.nz).add(texts.threads);
  // Three fields per entry, in submission order; with no entries only the label, the sizes and the
  // thread count are hashed.
  for (const auto& entry : texts.entries) {
    text.add(entry.precision).add(entry.gflops_avg).add(entry.time_min_sec);
  }
  return text.digest(fingerprint);
}

std::string single_token(const SingleTokenTexts& texts, std::string_view fingerprint) {
  // Starts with the mode name instead of a fixed label.
  return TokenText{}
      .add(texts.mode)
      .add(texts.nx)
      .add(texts.ny)
      .add(texts.nz)
      .add(texts.precision)
      .add(texts.threads)
      .add(texts.repeats)
      .add(texts.time_avg)
      .add(texts.time_min)
      .add(texts.gflops_avg)
      .add(texts.gflops_max)
      .add(texts.total_flops)
      .digest(fingerprint);
}

std::string hardware_fingerprint(const CpuInfo& cpu) {
  return hardware_fingerprint(FingerprintTexts{cpu.vendor, cpu.model, cpu.arch,
                                               decimal(std::int64_t{cpu.logical_cores}),
                                               decimal(std::int64_t{cpu.physical_cores})});
}

std::string compute_token(const ComputeSubmission& submission, const BenchConfig& config,
                          std::string_view fingerprint) {
  return compute_token(
      ComputeTokenTexts{decimal(config.size.Nx), decimal(config.size.Ny), decimal(config.size.Nz),
                        decimal(std::int64_t{submission.mt_threads}),
                        fixed9_text(submission.st_gflops), fixed9_text(submission.mt_gflops),
                        decimal(std::int64_t{submission.st_score}),
                        decimal(std::int64_t{submission.mt_score})},
      fingerprint);
}

std::string precision_token(const PrecisionSubmission& submission, const BenchConfig& config,
                            std::string_view fingerprint) {
  PrecisionTokenTexts texts{decimal(config.size.Nx), decimal(config.size.Ny),
                            decimal(config.size.Nz), decimal(std::uint64_t{config.threads}), {}};
  for (const auto& entry : submission.entries) {
    texts.entries.push_back(PrecisionTokenEntryTexts{
        entry.precision, fixed9_text(entry.gflops_avg), fixed9_text(entry.time_min_sec)});
  }
  return precision_token(texts, fingerprint);
}

std::string single_token(const BenchResult& result, const BenchConfig& config,
                         std::string_view fingerprint) {
  return single_token(
      SingleTokenTexts{mode_name(config.mode), decimal(config.size.Nx), decimal(config.size.Ny),
                       decimal(config.size.Nz), precision_name(config.precision),
                       decimal(std::uint64_t{config.threads}),
                       decimal(std::uint64_t{config.repeats}), fixed9_text(result.time_avg),
                       fixed9_text(result.time_min), fixed9_text(result.gflops_avg),
                       fixed9_text(result.gflops_max), decimal(result.total_flops)},
      fingerprint);
}

std::string instruction_set_list() { return instruction_set_list(simd_capabilities()); }

std::string instruction_set_list(const SimdCapabilities& caps) {
  // The fixed order here is the order of the names in the list, so SSE2 and AVX2 alone give
  // "SSE2,AVX2".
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
  // random_device supplies only the 32-bit seed; the millisecond clock reading gives the leading
  // part.
  std::random_device source;
  return session_id_for_seed(static_cast<std::int64_t>(epoch_ms.count()),
                             static_cast<std::uint32_t>(source()));
}

std::string session_id_for_seed(std::int64_t epoch_ms, std::uint32_t seed) {
  std::mt19937 generator(seed);
  // Takes the upper 16 bits of each of the first two 32-bit outputs, so the same seed always gives
  // the same identifier.
  const auto first = static_cast<std::uint16_t>(generator() >> 16);
  const auto second = static_cast<std::uint16_t>(generator() >> 16);
  return session_id_text(epoch_ms, first, second);
}

std::string session_id_text(std::int64_t epoch_ms, std::uint16_t first, std::uint16_t second) {
  // For example, 255 ms with parts 0xa and 0x1 gives "ff-a1".
  return hex_text(epoch_ms) + "-" + hex_text(first) + hex_text(second);
}

}  // namespace vantorel
