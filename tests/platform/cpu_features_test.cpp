/*
 * Tests how raw CPUID and XCR0 register values are decoded into SIMD capability flags and a best
 * SIMD level. It also checks the names of the levels, compares live detection with the compiler's
 * own CPU checks, and tests the force_scalar switch of the global kernel selection. machine builds
 * a register set with every feature bit on, so each case changes only the maximum leaf, XCR0 or
 * OSXSAVE. flags turns a capability struct into one string, so each case compares its whole result
 * in a single check.
 */
#include "platform/cpu_features.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantorel {
namespace {

constexpr std::uint32_t kSse2 = 1u << 26;     // leaf 1 EDX
constexpr std::uint32_t kSse42 = 1u << 20;    // leaf 1 ECX
constexpr std::uint32_t kOsxsave = 1u << 27;  // leaf 1 ECX
constexpr std::uint32_t kAvx = 1u << 28;      // leaf 1 ECX
constexpr std::uint32_t kAvx2 = 1u << 5;      // leaf 7 EBX
constexpr std::uint32_t kAvx512f = 1u << 16;  // leaf 7 EBX
constexpr std::uint32_t kVnni = 1u << 11;     // leaf 7 ECX
constexpr std::uint32_t kFp16 = 1u << 23;     // leaf 7 EDX

std::string flags(const SimdCapabilities& c) {
  std::string s;
  auto add = [&s](bool on, const char* name) {
    // Only the flags that are set appear, in the fixed order of the calls below and separated by
    // single spaces; no flags at all gives an empty string.
    if (on) s += s.empty() ? name : std::string(" ") + name;
  };
  add(c.sse2, "sse2");
  add(c.sse4_2, "sse4_2");
  add(c.avx, "avx");
  add(c.avx2, "avx2");
  add(c.avx512f, "avx512f");
  add(c.avx512_fp16, "avx512_fp16");
  add(c.avx512_vnni, "avx512_vnni");
  add(c.arm_neon, "arm_neon");
  add(c.arm_neon_fp16, "arm_neon_fp16");
  return s;
}

CpuidRegisters machine(std::uint32_t max_leaf, std::uint64_t xcr0, bool osxsave = true) {
  CpuidRegisters r;
  r.leaf0_eax = max_leaf;
  r.leaf1_edx = kSse2;
  // Passing osxsave as false clears only the OSXSAVE bit and leaves the feature bits set, so the
  // decoder has to check it on its own.
  r.leaf1_ecx = kSse42 | kAvx | (osxsave ? kOsxsave : 0);
  r.leaf7_ebx = kAvx2 | kAvx512f;
  r.leaf7_ecx = kVnni;
  r.leaf7_edx = kFp16;
  r.xcr0 = xcr0;
  return r;
}

TEST(DecodeSimdCapabilities, FollowsProcessorAndOperatingSystemSupport) {
  struct Case {
    const char* name;
    CpuidRegisters regs;
    std::string flags;
    SimdLevel level;
  };
  CpuidRegisters sse2_only;
  sse2_only.leaf0_eax = 0xD;
  sse2_only.leaf1_edx = kSse2;
  // This variant starts fully enabled, then drops the AVX bit and keeps only AVX2 in leaf 7 EBX.
  // The test expects avx2 to be reported without avx.
  CpuidRegisters avx2_without_avx = machine(0xD, 0x07);
  avx2_without_avx.leaf1_ecx &= ~kAvx;
  avx2_without_avx.leaf7_ebx = kAvx2;
  // Each case name states the condition it isolates. With max leaf 6, leaf 7 is absent, so AVX2
  // and AVX-512 drop out while AVX, which comes from leaf 1, stays. A max leaf of 0x80000007 is
  // treated the same way as 6, not as a large value that covers leaf 7.
  const Case cases[] = {
      {"everything enabled", machine(0x16, 0xE7),
       "sse2 sse4_2 avx avx2 avx512f avx512_fp16 avx512_vnni", SimdLevel::AVX512},
      {"AVX state not enabled in XCR0", machine(0x16, 0x01), "sse2 sse4_2", SimdLevel::SSE4_2},
      {"XCR0 only SSE state", machine(0x16, 0x03), "sse2 sse4_2", SimdLevel::SSE4_2},
      {"no OSXSAVE, stale XCR0 ignored", machine(0x16, 0xE7, false), "sse2 sse4_2",
       SimdLevel::SSE4_2},
      {"no opmask state", machine(0x16, 0xC7), "sse2 sse4_2 avx avx2", SimdLevel::AVX2},
      {"no upper ZMM state", machine(0x16, 0x27), "sse2 sse4_2 avx avx2", SimdLevel::AVX2},
      {"bits above the low byte do not count", machine(0x16, 0x2E7ull << 8 | 0x07),
       "sse2 sse4_2 avx avx2", SimdLevel::AVX2},
      {"leaf 7 absent", machine(6, 0xE7), "sse2 sse4_2 avx", SimdLevel::AVX},
      {"max leaf negative as signed", machine(0x80000007u, 0xE7), "sse2 sse4_2 avx",
       SimdLevel::AVX},
      {"avx2 decided without avx", avx2_without_avx, "sse2 sse4_2 avx2", SimdLevel::AVX2},
      {"sse2 only", sse2_only, "sse2", SimdLevel::SSE2},
      {"nothing", CpuidRegisters{}, "", SimdLevel::Scalar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SimdCapabilities caps = decode_simd_capabilities(c.regs);
    EXPECT_EQ(flags(caps), c.flags);
    EXPECT_EQ(best_simd_level(caps), c.level);
  }
}

TEST(SimdLevelName, NamesEveryNumber) {
  // Levels 6 to 9 and anything past 11 have no name; the ARM levels sit at 10 and 11.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "Scalar"},    {1, "SSE2"},
      {2, "SSE4.2"},    {3, "AVX"},
      {4, "AVX2"},      {5, "AVX-512"},
      {6, "Unknown"},   {7, "Unknown"},
      {8, "Unknown"},   {9, "Unknown"},
      {10, "ARM NEON"}, {11, "ARM NEON FP16"},
      {12, "Unknown"},  {0xFFFFFFFFu, "Unknown"},
  };
  for (const auto& [level, name] : cases) {
    SCOPED_TRACE(level);
    EXPECT_EQ(simd_level_name(level), name);
  }
}

// GCC's own detection (CPUID plus XGETBV) is an independent reference on this machine.
TEST(DetectSimdCapabilities, AgreesWithCompilerRuntime) {
  // This fills in the builtin's CPU data before __builtin_cpu_supports is queried.
  __builtin_cpu_init();
  const SimdCapabilities caps = detect_simd_capabilities();
  EXPECT_EQ(caps.sse2, __builtin_cpu_supports("sse2") != 0);
  EXPECT_EQ(caps.sse4_2, __builtin_cpu_supports("sse4.2") != 0);
  EXPECT_EQ(caps.avx, __builtin_cpu_supports("avx") != 0);
  EXPECT_EQ(caps.avx2, __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(caps.avx512f, __builtin_cpu_supports("avx512f") != 0);
  EXPECT_EQ(caps.avx512_vnni, __builtin_cpu_supports("avx512vnni") != 0);
  // These checks assume an x86 build, where the ARM flags must stay off.
  EXPECT_FALSE(caps.arm_neon);
  EXPECT_FALSE(caps.arm_neon_fp16);
  // The cached capabilities must match a fresh detection.
  EXPECT_EQ(flags(simd_capabilities()), flags(caps));
}

TEST(KernelSelection, ForceScalarLowersOnlyTheActiveLevel) {
  KernelSelection& selection = kernel_selection();
  // kernel_selection is shared global state, so a copy is kept and restored at the end; failed
  // EXPECT checks do not skip the restore.
  const KernelSelection saved = selection;
  const SimdLevel hardware = best_simd_level(simd_capabilities());

  selection.force_scalar = true;
  // refresh recomputes level from force_scalar and the hardware, so the change only takes effect
  // after this call.
  selection.refresh();
  EXPECT_EQ(selection.level, SimdLevel::Scalar);
  selection.force_scalar = false;
  selection.refresh();
  EXPECT_EQ(selection.level, hardware);

  selection = saved;
}

}  // namespace
}  // namespace vantorel
