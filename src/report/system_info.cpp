/*
 * Renders the system report: a box of machine facts whose value column widens to fit the CPU model
 * name, then SIMD flag lines and cache size lines. system_information_text works only from a
 * CpuInfo and a SystemInfoContext, so both can be supplied by tests. print_system_information
 * fills the context from the running process and writes the text to standard output. The helper
 * texts leave off their last line break, and the caller adds it.
 */
#include "report/system_info.hpp"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "report/text_format.hpp"

// Clang also defines the GCC macros, so it is asked for first.
#define VANTOREL_STRINGIFY_TEXT(x) #x
// The two-step macro lets an argument such as __GNUC__ expand to its number before # turns it into
// a string; stringifying directly would yield the macro's name instead.
#define VANTOREL_STRINGIFY(x) VANTOREL_STRINGIFY_TEXT(x)

namespace vantorel {

namespace {

constexpr std::size_t kLabelWidth = 18;
constexpr std::size_t kMinValueWidth = 40;

const char* yes_no(bool flag) { return flag ? "Yes" : "No"; }

// The first flag present in this order wins, so a CPU with AVX-512F reports AVX-512 even though it
// also has AVX2. Forcing scalar overrides every flag.
std::string kernel_name(const SimdCapabilities& caps, bool force_scalar) {
  if (force_scalar) return "Scalar";
  if (caps.avx512f) return "AVX-512";
  if (caps.avx2) return "AVX2";
  if (caps.avx) return "AVX";
  if (caps.sse2) return "SSE2";
  if (caps.arm_neon) return "NEON";
  return "Scalar";
}

// Core types are shown only when some, but not all, logical processors are performance ones. For
// example, 8 of 16 shows 8 P-threads and 8 E-threads, while 0 or 16 of 16 shows nothing.
bool shows_core_types(std::size_t performance, std::int32_t logical) {
  return performance > 0 && logical > 0 && performance < static_cast<std::size_t>(logical);
}

}  // namespace

std::string format_info_row(const std::string& label, const std::string& value,
                            std::size_t label_width, std::size_t value_width) {
  // Unlike format_row, both columns are left-aligned and the row ends in "|" with no space before
  // it.
  std::ostringstream out;
  out << std::left << "| " << std::setw(static_cast<int>(label_width)) << label << "| "
      << std::setw(static_cast<int>(value_width)) << value << "|";
  return out.str();
}

std::string simd_capabilities_text(const SimdCapabilities& caps) {
  std::string text;
  text += std::string("  SSE2:          ") + yes_no(caps.sse2) + "\n";
  text += std::string("  SSE4.2:        ") + yes_no(caps.sse4_2) + "\n";
  text += std::string("  AVX:           ") + yes_no(caps.avx) + "\n";
  text += std::string("  AVX2:          ") + yes_no(caps.avx2) + "\n";
  text += std::string("  AVX-512F:      ") + yes_no(caps.avx512f) + "\n";
  text += std::string("  AVX-512 FP16:  ") + yes_no(caps.avx512_fp16) + "\n";
  text += std::string("  AVX-512 VNNI:  ") + yes_no(caps.avx512_vnni) + "\n";
  text += "  FP16 Mode:     ";
  // Half precision is always converted in software here, even where the hardware has it.
  text += caps.avx512_fp16 || caps.arm_neon_fp16
              ? "Emulated (CPU supports native, but binary not compiled with FP16)"
              : "Emulated";
  return text;
}

std::string cache_information_text(const CacheInfo& cache) {
  std::string text;
  // With has_l1 set but both L1 sizes zero, no L1 line is written at all.
  if (cache.has_l1) {
    if (cache.l1_data != 0) text += "  L1 Data:       " + format_bytes(cache.l1_data) + "\n";
    if (cache.l1_inst != 0) text += "  L1 Inst:       " + format_bytes(cache.l1_inst) + "\n";
  } else {
    text += "  L1:            N/A\n";
  }
  text += "  L2:            " + (cache.has_l2 && cache.l2 != 0 ? format_bytes(cache.l2) : "N/A") +
          "\n";
  text += "  L3:            " + (cache.has_l3 && cache.l3 != 0 ? format_bytes(cache.l3) : "N/A") +
          "\n";
  text += "  Line Size:     ";
  text += cache.line_size != 0 ? std::to_string(cache.line_size) + " bytes" : "N/A";
  return text;
}

// Sizes are truncated below a megabyte and rounded to one decimal above it: 1536 gives "1 KB" and
// 3670016 gives "3.5 MB".
std::string format_bytes(std::uint64_t bytes) {
  if (bytes == 0) return "N/A";
  if (bytes < 1024) return std::to_string(bytes) + " B";
  if (bytes < 1048576) return std::to_string(bytes / 1024) + " KB";
  return format_fixed(static_cast<double>(bytes) / 1048576.0, 1) + " MB";
}

std::string compiler_identification() {
#if defined(__clang__)
  // Adjacent string literals join at compile time, so the version text is fixed when this file is
  // built.
  return "Clang " VANTOREL_STRINGIFY(__clang_major__) "." VANTOREL_STRINGIFY(
      __clang_minor__) "." VANTOREL_STRINGIFY(__clang_patchlevel__);
#elif defined(__GNUC__)
  return "GCC " VANTOREL_STRINGIFY(__GNUC__) "." VANTOREL_STRINGIFY(
      __GNUC_MINOR__) "." VANTOREL_STRINGIFY(__GNUC_PATCHLEVEL__);
#else
  return "Unknown compiler";
#endif
}

std::string system_information_text(const CpuInfo& cpu, const SystemInfoContext& context) {
  // The value column is at least 40 characters, or else two more than the model name, so the model
  // row always fits; other values are padded but not cut. Every line is width + 23 characters: the
  // width + 21 dashes and two corners match "| " + 18 + "| " + width + "|".
  const std::size_t width = std::max(cpu.model.size() + 2, kMinValueWidth);
  const std::string border = "+" + std::string(width + 21, '-') + "+\n";
  // The 20-character title plus the left and right spaces fills width + 21. For width 40, left is
  // 20 and right is 21, so an odd remainder goes to the right.
  const std::size_t left = (width + 1) / 2;
  const std::size_t right = width + 1 - left;
  const auto row = [&](const std::string& label, const std::string& value) {
    return format_info_row(label, value, kLabelWidth, width) + "\n";
  };

  std::ostringstream out;
  out << "\n" << border;
  out << "|" << std::string(left, ' ') << " SYSTEM INFORMATION " << std::string(right, ' ')
      << "|\n";
  out << "+" << std::string(width + 21, '=') << "+\n";
  out << row("OS", context.os_name);
  out << row("Compiler", context.compiler);
  out << row("Architecture", cpu.arch);
  out << row("Logical cores", std::to_string(cpu.logical_cores));
  out << row("Physical cores", std::to_string(cpu.physical_cores));
  if (context.socket_count > 1) {
    out << row("CPU Sockets", std::to_string(context.socket_count) + " (NUMA)");
  }
  out << row("Vendor", cpu.vendor);
  out << row("Model", cpu.model);
  out << row("OpenMP", "disabled");
  const std::size_t performance = context.performance_processors.size();
  if (shows_core_types(performance, cpu.logical_cores)) {
    const std::size_t efficiency = static_cast<std::size_t>(cpu.logical_cores) - performance;
    out << row("Core Types", std::to_string(performance) + " P-threads, " +
                                 std::to_string(efficiency) + " E-threads");
    out << row("Best ST Core", "CPU " + std::to_string(context.best_single_thread_core));
  }
  out << border;

  out << "\nSIMD Capabilities:\n" << simd_capabilities_text(context.caps) << "\n";
  out << "  Active Level:  "
      << simd_level_name(static_cast<std::uint32_t>(context.selection.level));
  if (context.selection.force_scalar) out << " (forced scalar)";
  out << "\n";
  const std::string kernel = kernel_name(context.caps, context.selection.force_scalar);
  out << "  Float Kernel:  " << kernel << "\n";
  out << "  Double Kernel: " << kernel << "\n";
  out << "\nCache Information:\n" << cache_information_text(cpu.cache) << "\n";
  return out.str();
}

void print_system_information(const CpuInfo& cpu) {
  SystemInfoContext context;
  context.os_name = "Linux";
  context.compiler = compiler_identification();
  context.socket_count = socket_count();
  context.performance_processors = performance_core_processors();
  // The best single-thread core is queried only when it will be printed; otherwise it stays 0.
  if (shows_core_types(context.performance_processors.size(), cpu.logical_cores)) {
    context.best_single_thread_core = best_single_thread_core();
  }
  context.caps = simd_capabilities();
  context.selection = kernel_selection();
  std::cout << system_information_text(cpu, context) << std::flush;
}

}  // namespace vantorel
