#pragma once
#include <cstdint>
#include <string>

namespace vantorel {

struct SimdCapabilities {
  bool sse2 = false;
  bool sse4_2 = false;
  bool avx = false;
  bool avx2 = false;
  bool avx512f = false;
  bool avx512_fp16 = false;
  bool avx512_vnni = false;
  bool arm_neon = false;
  bool arm_neon_fp16 = false;
};

enum class SimdLevel : std::uint32_t {
  Scalar = 0,
  SSE2 = 1,
  SSE4_2 = 2,
  AVX = 3,
  AVX2 = 4,
  AVX512 = 5,
  NEON = 10,
  NEON_FP16 = 11
};

// Raw CPUID/XGETBV register values the detection decides from; `xcr0` is read only
// when leaf 1 ECX reports OSXSAVE.
struct CpuidRegisters {
  std::uint32_t leaf0_eax = 0;
  std::uint32_t leaf1_ecx = 0;
  std::uint32_t leaf1_edx = 0;
  std::uint32_t leaf7_ebx = 0;
  std::uint32_t leaf7_ecx = 0;
  std::uint32_t leaf7_edx = 0;
  std::uint64_t xcr0 = 0;
};

// Pure decoding of the register values.
SimdCapabilities decode_simd_capabilities(const CpuidRegisters& regs);
SimdCapabilities detect_simd_capabilities();
// Process-wide, detected once (thread-safe).
const SimdCapabilities& simd_capabilities();
SimdLevel best_simd_level(const SimdCapabilities& caps);
std::string simd_level_name(std::uint32_t level);

struct KernelSelection {
  SimdLevel level = SimdLevel::Scalar;
  bool force_scalar = false;
  void refresh();
};
KernelSelection& kernel_selection();

using ComputeF32Kernel = std::uint64_t (*)(float* result, std::uint64_t iterations);

class RuntimeDispatcher {
 public:
  static void initialize();
  static ComputeF32Kernel compute_f32_kernel();
  // Variant a level installs (pure, for tests).
  static ComputeF32Kernel variant_for_level(SimdLevel level);
};

}  // namespace vantorel
