/*
 * Detects x86 SIMD support and turns it into the level the compute kernels are chosen by.
 * detect_simd_capabilities gathers CPUID and XCR0 values into a CpuidRegisters, and
 * decode_simd_capabilities turns them into flags using only that struct, so tests can feed it
 * made-up registers. simd_capabilities caches the result in a function-local static.
 * kernel_selection builds its starting level from that cache, and refresh recomputes the level
 * after force_scalar changes.
 */
#include "platform/cpu_features.hpp"

#include "platform/cpuid.hpp"

namespace vantorel {

namespace {

constexpr std::uint32_t kOsxsaveBit = 1u << 27;
// XCR0: SSE and AVX upper halves.
constexpr std::uint64_t kAvxStateMask = 0x06;
// XCR0: SSE, AVX, opmask, upper halves of ZMM0-15, ZMM16-31.
constexpr std::uint64_t kAvx512StateMask = 0xE6;

bool bit(std::uint32_t value, unsigned position) { return ((value >> position) & 1u) != 0; }

}  // namespace

SimdCapabilities decode_simd_capabilities(const CpuidRegisters& regs) {
  const bool osxsave = bit(regs.leaf1_ecx, 27);
  const std::uint64_t xcr0_low = regs.xcr0 & 0xFF;
  // An AVX feature counts only when the OS also saves its registers: without OSXSAVE both stay
  // false. For example, an XCR0 low byte of 0x07 passes the AVX mask (0x07 & 0x06 = 0x06) but
  // fails the AVX-512 mask (0x07 & 0xE6 = 0x06, not 0xE6).
  const bool os_avx = osxsave && (xcr0_low & kAvxStateMask) == kAvxStateMask;
  const bool os_avx512 = osxsave && (xcr0_low & kAvx512StateMask) == kAvx512StateMask;
  // The maximum basic leaf is compared as a signed number.
  const bool leaf7 = static_cast<std::int32_t>(regs.leaf0_eax) >= 7;

  SimdCapabilities caps;
  caps.sse2 = bit(regs.leaf1_edx, 26);
  caps.sse4_2 = bit(regs.leaf1_ecx, 20);
  caps.avx = bit(regs.leaf1_ecx, 28) && os_avx;
  // Leaf 7 bits count only when leaf 0 reports at least 7, even if a caller filled the leaf7
  // fields anyway.
  caps.avx2 = leaf7 && bit(regs.leaf7_ebx, 5) && os_avx;
  caps.avx512f = leaf7 && bit(regs.leaf7_ebx, 16) && os_avx512;
  caps.avx512_fp16 = leaf7 && bit(regs.leaf7_edx, 23) && os_avx512;
  caps.avx512_vnni = leaf7 && bit(regs.leaf7_ecx, 11) && os_avx512;
  return caps;
}

SimdCapabilities detect_simd_capabilities() {
  CpuidRegisters regs;
  regs.leaf0_eax = cpuid(0, 0).eax;
  const CpuidResult leaf1 = cpuid(1, 0);
  regs.leaf1_ecx = leaf1.ecx;
  regs.leaf1_edx = leaf1.edx;
  // Uses the same signed test as the decoder, so leaf 7 is read exactly when it will be used.
  if (static_cast<std::int32_t>(regs.leaf0_eax) >= 7) {
    const CpuidResult leaf7 = cpuid(7, 0);
    regs.leaf7_ebx = leaf7.ebx;
    regs.leaf7_ecx = leaf7.ecx;
    regs.leaf7_edx = leaf7.edx;
  }
  // read_xcr0 faults without OSXSAVE, so xcr0 stays 0 unless this bit is set.
  if ((regs.leaf1_ecx & kOsxsaveBit) != 0) {
    regs.xcr0 = read_xcr0();
  }
  return decode_simd_capabilities(regs);
}

const SimdCapabilities& simd_capabilities() {
  static const SimdCapabilities caps = detect_simd_capabilities();
  return caps;
}

// Checks from widest to narrowest, so avx512f alone gives AVX512 even when avx2 is false.
SimdLevel best_simd_level(const SimdCapabilities& caps) {
  if (caps.avx512f) return SimdLevel::AVX512;
  if (caps.avx2) return SimdLevel::AVX2;
  if (caps.avx) return SimdLevel::AVX;
  if (caps.sse4_2) return SimdLevel::SSE4_2;
  if (caps.sse2) return SimdLevel::SSE2;
  return SimdLevel::Scalar;
}

// Takes the raw number so that any SimdLevel value cast to it can be named; numbers outside the
// enum give "Unknown".
std::string simd_level_name(std::uint32_t level) {
  switch (level) {
    case 0:
      return "Scalar";
    case 1:
      return "SSE2";
    case 2:
      return "SSE4.2";
    case 3:
      return "AVX";
    case 4:
      return "AVX2";
    case 5:
      return "AVX-512";
    case 10:
      return "ARM NEON";
    case 11:
      return "ARM NEON FP16";
    default:
      return "Unknown";
  }
}

// Clearing force_scalar and calling this again restores the detected level.
void KernelSelection::refresh() {
  level = force_scalar ? SimdLevel::Scalar : best_simd_level(simd_capabilities());
}

KernelSelection& kernel_selection() {
  // Built once, on the first call, with force_scalar false.
  static KernelSelection selection{best_simd_level(simd_capabilities()), false};
  return selection;
}

}  // namespace vantorel
