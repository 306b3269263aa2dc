/*
 * Chooses the FP32 compute kernel once per process from the best SIMD level the processor reports,
 * and maps any SIMD level to its kernel variant. The first call to initialize or
 * compute_f32_kernel runs the selection and logs the detected level to stderr; later calls return
 * the stored pointer.
 */
#include <iostream>

#include "bench/kernels.hpp"
#include "platform/cpu_features.hpp"

namespace vantorel {

namespace {

struct DispatchState {
  SimdLevel detected = SimdLevel::Scalar;
  SimdLevel active = SimdLevel::Scalar;
  ComputeF32Kernel compute_f32 = nullptr;
};

// A function-local static gives the one-time, thread-safe initialisation; the selection
// follows the hardware, never --force-scalar.
const DispatchState& dispatch_state() {
  static const DispatchState state = [] {
    DispatchState s;
    s.detected = best_simd_level(simd_capabilities());
    s.active = s.detected;
    s.compute_f32 = RuntimeDispatcher::variant_for_level(s.detected);
    std::cerr << "[RuntimeDispatcher] Initialized with SIMD level: "
              << simd_level_name(static_cast<std::uint32_t>(s.detected)) << std::endl;
    return s;
  }();
  return state;
}

}  // namespace

void RuntimeDispatcher::initialize() { (void)dispatch_state(); }

ComputeF32Kernel RuntimeDispatcher::compute_f32_kernel() { return dispatch_state().compute_f32; }

// SSE2 and SSE4.2 share the SSE variant, each AVX level has its own, and Scalar and the NEON
// levels fall back to the scalar kernel.
ComputeF32Kernel RuntimeDispatcher::variant_for_level(SimdLevel level) {
  switch (level) {
    case SimdLevel::SSE2:
    case SimdLevel::SSE4_2:
      return &compute_kernel_f32_sse;
    case SimdLevel::AVX:
      return &compute_kernel_f32_avx;
    case SimdLevel::AVX2:
      return &compute_kernel_f32_avx2;
    case SimdLevel::AVX512:
      return &compute_kernel_f32_avx512;
    case SimdLevel::Scalar:
    case SimdLevel::NEON:
    case SimdLevel::NEON_FP16:
      break;
  }
  return &compute_kernel_f32_scalar;
}

}  // namespace vantorel
