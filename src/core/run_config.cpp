/*
 * Computes the grid's element count with overflow-checked multiplication, formats the grid as
 * text, and maps the mode and precision enumerators to the lower-case names and display labels
 * that reports and payloads print.
 */
#include "core/run_config.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace vantorel {

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

}  // namespace

std::uint64_t GridSize::total_elements() const {
  if (Nx == 0 || Ny == 0 || Nz == 0) return 0;
  // Dividing first avoids forming an overflowing product: with Nx = 2^32, kMaxU64 / Nx is 2^32 -
  // 1, so Ny = 2^32 throws while Ny = 2^32 - 1 passes. The zero check above keeps both divisors
  // non-zero.
  if (Ny > kMaxU64 / Nx) {
    throw std::overflow_error("Size overflow: Nx * Ny exceeds SIZE_MAX (" + std::to_string(Nx) +
                              " * " + std::to_string(Ny) + ")");
  }
  const std::uint64_t plane = Nx * Ny;
  if (Nz > kMaxU64 / plane) {
    throw std::overflow_error("Size overflow: Nx * Ny * Nz exceeds SIZE_MAX (" +
                              std::to_string(Nx) + " * " + std::to_string(Ny) + " * " +
                              std::to_string(Nz) + ")");
  }
  return plane * Nz;
}

std::string GridSize::to_string() const {
  return std::to_string(Nx) + "x" + std::to_string(Ny) + "x" + std::to_string(Nz);
}

std::string mode_name(BenchMode mode) {
  switch (mode) {
    case BenchMode::Mem:
      return "mem";
    case BenchMode::Stencil:
      return "stencil";
    case BenchMode::Matmul3D:
      return "matmul3d";
    case BenchMode::Compute:
      return "compute";
    case BenchMode::Cache:
      return "cache";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer.
  return "unknown";
}

std::string precision_name(PrecisionType type) {
  switch (type) {
    case PrecisionType::Float:
      return "float";
    case PrecisionType::Double:
      return "double";
    case PrecisionType::FP64:
      return "fp64";
    case PrecisionType::FP16:
      return "fp16";
    case PrecisionType::INT8:
      return "int8";
    case PrecisionType::FP4:
      return "fp4";
  }
  return "unknown";
}

std::string precision_display_name(PrecisionType type, bool fp16_emulated) {
  switch (type) {
    case PrecisionType::Float:
      return "float";
    case PrecisionType::Double:
      return "double";
    case PrecisionType::FP64:
      return "FP64";
    case PrecisionType::FP16:
      // Only FP16 depends on fp16_emulated; FP4 is labelled emulated whatever the flag says.
      return fp16_emulated ? "FP16 (emulated)" : "FP16 (native)";
    case PrecisionType::INT8:
      return "INT8";
    case PrecisionType::FP4:
      return "FP4 (emulated)";
  }
  return "unknown";
}

}  // namespace vantorel
