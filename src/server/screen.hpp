#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/storage.hpp"

namespace vantorel {

// Bounds that no real machine passes. A document beyond one is refused with 422 whatever its
// digests say, since anyone can compute those.
inline constexpr std::int64_t kMaxCores = 4096;  // logical and physical, each
inline constexpr std::int64_t kMaxSockets = 64;
inline constexpr std::int64_t kThreadsPerLogicalCore = 4;  // the client's own thread limit
inline constexpr double kMaxClockGhz = 7.0;
// Scalar FP64: two FMA units, one double each, two flops per FMA.
inline constexpr double kScalarFp64FlopsPerCycle = 4.0;
// SIMD FP32: two 512-bit FMA units, 16 floats each, two flops per FMA. Other element types
// scale with their width (simd_flops_per_cycle).
inline constexpr double kSimdFp32FlopsPerCycle = 64.0;
// Two 64-byte loads and two 64-byte stores per cycle and core.
inline constexpr double kBytesPerCycle = 256.0;
inline constexpr double kMaxSeconds = 86400.0;  // one timed span; a submitted run takes seconds
inline constexpr double kMaxMhz = 10000.0;      // no processor has been clocked this high
inline constexpr std::int64_t kMaxCacheKb = std::int64_t{16} << 20;  // 16 GiB per level
inline constexpr double kMaxBytesPerElement = 16.0;
inline constexpr std::size_t kMaxTextLength = 256;  // characters (code points)
inline constexpr std::size_t kMaxNicknameLength = 64;

// Flops (or integer operations) per cycle and core of the SIMD kernels of an element type
// ("float", "fp64", "fp16", ...): kSimdFp32FlopsPerCycle scaled by 4 bytes over the type's
// width; an unknown name gets the narrowest type's figure.
double simd_flops_per_cycle(std::string_view precision);

// Checks a verified document's figures against the bounds above: core, socket and thread
// counts, every rate ("...gflops..." members of "results", scalar FP64 for the compute mode,
// else by element type, per physical core at kMaxClockGhz), every time ("..._sec": finite,
// above 0 and at most kMaxSeconds; standard deviations may be 0), every data rate
// ("...bandwidth..." or "..._gbs"), clock ("..._mhz") and cache size, and the length of
// every text. Empty when every figure is within bounds, else the message of the refusal,
// which names the member and its bound ("Member cpu.logical_cores must be 1..4096").
std::optional<std::string> screen_document(const nlohmann::json& document);

// Results further than this factor from their model's median, either way, are held.
inline constexpr double kHoldRatio = 3.0;
// The median needs at least this many released results...
inline constexpr std::size_t kMinPeersForReview = 5;
// ...and is taken over at most this many of them, the newest, so that a submission reads a
// bounded number of rows however popular its model is.
inline constexpr std::int64_t kReviewPeers = 51;

// Whether `result` is held for review: one of its figures (single- and multi-thread GFLOPS of
// a compute result, each per-precision rate of a precision comparison, the rate of a single
// run) lies more than kHoldRatio above or below the median of the same figure over `peers`,
// the released results of the same kind, mode, precision and CPU model text. A figure is
// judged only when at least kMinPeersForReview peers have it and their median is above 0.
bool held_for_review(const StoredResult& result, const std::vector<StoredResult>& peers);

}  // namespace vantorel
