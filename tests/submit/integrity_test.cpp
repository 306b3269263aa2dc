/*
 * Tests the integrity helpers: the hardware fingerprint digest, the instruction-set text sent with
 * results, and the session identifier built from a millisecond time stamp and two 16-bit random
 * parts.
 */
#include "submit/integrity.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "submit/sha256.hpp"

namespace vantorel {
namespace {

TEST(HardwareFingerprint, DigestsVendorModelArchAndCounts) {
  CpuInfo cpu;
  cpu.vendor = "GenuineIntel";
  cpu.model = "M";
  cpu.arch = "x86_64";
  cpu.logical_cores = 16;
  cpu.physical_cores = 8;
  // Vendor, model, arch, logical and physical core counts are joined with '|' in that order and
  // then hashed.
  EXPECT_EQ(hardware_fingerprint(cpu), sha256_hex("GenuineIntel|M|x86_64|16|8"));
}

TEST(InstructionSetList, NamesTheSetFlagsInOrder) {
  struct Case {
    std::string name;
    SimdCapabilities caps;
    std::string list;
  };
  SimdCapabilities up_to_avx2;
  up_to_avx2.sse2 = up_to_avx2.sse4_2 = up_to_avx2.avx = up_to_avx2.avx2 = true;
  SimdCapabilities everything = up_to_avx2;
  everything.avx512f = everything.avx512_fp16 = everything.avx512_vnni = true;
  everything.arm_neon = everything.arm_neon_fp16 = true;
  SimdCapabilities arm_only;
  arm_only.arm_neon = arm_only.arm_neon_fp16 = true;
  SimdCapabilities gaps;
  gaps.sse2 = gaps.avx512_vnni = true;
  // Only the seven x86 flags appear, comma-separated in a fixed order however many are missing;
  // with none of them set the text is "Scalar".
  const Case cases[] = {
      {"up to AVX2", up_to_avx2, "SSE2,SSE4.2,AVX,AVX2"},
      {"all seven, ARM flags ignored", everything,
       "SSE2,SSE4.2,AVX,AVX2,AVX-512F,AVX-512_FP16,AVX-512_VNNI"},
      {"none", SimdCapabilities{}, "Scalar"},
      {"ARM only", arm_only, "Scalar"},
      {"with gaps", gaps, "SSE2,AVX-512_VNNI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(instruction_set_list(c.caps), c.list);
  }
}

TEST(SessionId, FormatsPartsWithoutLeadingZeros) {
  struct Case {
    std::int64_t ms;
    std::uint16_t first;
    std::uint16_t second;
    std::string id;
  };
  // All three numbers are written in lowercase hex without leading zeros, as time, dash, first,
  // second. For example, 255, 0x0001 and 0x0000 give "ff", "1" and "0", hence "ff-10".
  const Case cases[] = {
      {0x18c5f3a2b7e, 0x00a1, 0xbeef, "18c5f3a2b7e-a1beef"},
      {255, 0x0001, 0x0000, "ff-10"},
      {0, 0xffff, 0x0a0b, "0-ffffa0b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(session_id_text(c.ms, c.first, c.second), c.id);
  }
}

// The reference MT19937 seeded with 5489 starts 3499211612 (0xd091bb5c), 581869302
// (0x22ae9ef6).
TEST(SessionId, TakesTheUpperHalvesOfTheFirstTwoMersenneTwisterOutputs) {
  // 0xd091bb5c >> 16 is d091 and 0x22ae9ef6 >> 16 is 22ae, placed after the time 0x18c0.
  EXPECT_EQ(session_id_for_seed(0x18c0, 5489), "18c0-d09122ae");
}

TEST(SessionId, StartsWithTheCurrentTimeInMilliseconds) {
  const auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const auto before = now_ms();
  const std::string id = make_session_id();
  const auto after = now_ms();
  std::smatch parts;
  // Each random part prints at least one digit, so the tail has 2 to 8. The stamp must lie between
  // the clock reads taken around the call.
  ASSERT_TRUE(std::regex_match(id, parts, std::regex("([0-9a-f]{1,16})-([0-9a-f]{2,8})"))) << id;
  const long long stamp = std::stoll(parts[1].str(), nullptr, 16);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

}  // namespace
}  // namespace vantorel
