/*
 * Checks the text report of machine details: a boxed table of OS, compiler and CPU rows, then a
 * SIMD section and a cache section, plus the helpers that format byte sizes, table rows and the
 * compiler name. Two helpers build a fixed CPU and a fixed context, so each test changes only the
 * field it studies. system_information_text takes both and returns the whole report;
 * cache_information_text, format_bytes and format_info_row are checked on their own. One test
 * prints through print_system_information and reads captured standard output, so it expects a
 * Linux host.
 */
#include "report/system_info.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "report_fixtures.hpp"

namespace vantorel {
namespace {

using test::split_lines;

// Fixed desktop CPU where only the model varies; the cache sizes 49152, 32768, 2097152 and
// 33554432 bytes appear in the report as 48 KB, 32 KB, 2.0 MB and 32.0 MB.
CpuInfo desktop_cpu(const std::string& model) {
  CpuInfo cpu;
  cpu.arch = "x86_64";
  cpu.logical_cores = 8;
  cpu.physical_cores = 4;
  cpu.vendor = "GenuineIntel";
  cpu.model = model;
  cpu.cache = CacheInfo{49152, 32768, 2097152, 33554432, 64, true, true, true};
  return cpu;
}

// Lists processors 0 to logical-1 as performance processors. When logical equals the CPU's logical
// core count, every core is a performance core and no core-type rows appear.
SystemInfoContext avx2_context(std::uint32_t logical) {
  SystemInfoContext context;
  context.os_name = "Linux";
  context.compiler = "GCC 12.2.0";
  for (std::uint32_t i = 0; i < logical; ++i) context.performance_processors.push_back(i);
  context.caps.sse2 = context.caps.sse4_2 = context.caps.avx = context.caps.avx2 = true;
  context.selection.level = SimdLevel::AVX2;
  return context;
}

TEST(SystemInformation, DesktopMachine) {
  // Label cells are 18 wide and value cells 40, so each box line is 2 + 18 + 2 + 40 + 1 = 63
  // characters; with no FP16 capability set, the FP16 mode reads plain Emulated.
  const std::string want =
      "\n"
      "+-------------------------------------------------------------+\n"
      "|                     SYSTEM INFORMATION                      |\n"
      "+=============================================================+\n"
      "| OS                | Linux                                   |\n"
      "| Compiler          | GCC 12.2.0                              |\n"
      "| Architecture      | x86_64                                  |\n"
      "| Logical cores     | 8                                       |\n"
      "| Physical cores    | 4                                       |\n"
      "| Vendor            | GenuineIntel                            |\n"
      "| Model             | Intel(R) Core(TM) i7                    |\n"
      "| OpenMP            | disabled                                |\n"
      "+-------------------------------------------------------------+\n"
      "\n"
      "SIMD Capabilities:\n"
      "  SSE2:          Yes\n"
      "  SSE4.2:        Yes\n"
      "  AVX:           Yes\n"
      "  AVX2:          Yes\n"
      "  AVX-512F:      No\n"
      "  AVX-512 FP16:  No\n"
      "  AVX-512 VNNI:  No\n"
      "  FP16 Mode:     Emulated\n"
      "  Active Level:  AVX2\n"
      "  Float Kernel:  AVX2\n"
      "  Double Kernel: AVX2\n"
      "\n"
      "Cache Information:\n"
      "  L1 Data:       48 KB\n"
      "  L1 Inst:       32 KB\n"
      "  L2:            2.0 MB\n"
      "  L3:            32.0 MB\n"
      "  Line Size:     64 bytes\n";
  // Eight performance processors on an 8-core CPU show no Core Types or Best ST Core rows, and the
  // default socket count adds no CPU Sockets row.
  EXPECT_EQ(system_information_text(desktop_cpu("Intel(R) Core(TM) i7"), avx2_context(8)), want);
}

TEST(SystemInformation, BoxWidensWithALongModelName) {
  // A 50-character model is wider than the 40-character value column, so the column grows to 52
  // (model plus two spaces) and every box line to 2 + 18 + 2 + 52 + 1 = 75 characters.
  const std::string model(50, 'M');
  SystemInfoContext context = avx2_context(8);
  // Two sockets add a CPU Sockets row reading "2 (NUMA)", padded with 44 spaces to the widened
  // 52-character column.
  context.socket_count = 2;
  const auto lines = split_lines(system_information_text(desktop_cpu(model), context));
  // Box lines run from the first border to the second.
  std::size_t box_lines = 0;
  // lines[0] is the empty line before the top border, and the loop stops at the blank line after
  // the box. It counts the top border, title, double rule, nine rows and bottom border, 13 in all.
  for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i, ++box_lines) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(lines[i].size(), 75u);
  }
  EXPECT_EQ(box_lines, 13u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "| Model             | " + model + "  |"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "| CPU Sockets       | 2 (NUMA)" + std::string(44, ' ') + "|"),
            lines.end());
}

// Core Types and Best ST Core rows appear only when the performance processors are a nonempty
// proper subset of the logical cores. With 24 logical cores, 16 shows them, while 24 or 0 hides
// them.
TEST(SystemInformation, HybridCoreRowsOnlyForAProperSubset) {
  struct Case {
    const char* name;
    std::uint32_t performance;
    bool shown;
  };
  const Case cases[] = {{"hybrid", 16, true}, {"all performance", 24, false}, {"none", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CpuInfo cpu = desktop_cpu("Hybrid CPU");
    cpu.logical_cores = 24;
    SystemInfoContext context = avx2_context(c.performance);
    context.best_single_thread_core = 0;
    const std::string text = system_information_text(cpu, context);
    // 24 logical minus 16 performance leaves 8 E-threads. "16 P-threads, 8 E-threads" is 25
    // characters and pads with 15 spaces to the 40-wide column; "CPU 0" pads with 35.
    EXPECT_EQ(text.find("| Core Types        | 16 P-threads, 8 E-threads" + std::string(15, ' ') +
                        "|\n| Best ST Core      | CPU 0" + std::string(35, ' ') + "|\n") !=
                  std::string::npos,
              c.shown);
    EXPECT_EQ(text.find("Core Types") != std::string::npos, c.shown);
    // The socket row stays out in every case, since socket_count keeps its default.
    EXPECT_EQ(text.find("CPU Sockets"), std::string::npos);
  }
}

TEST(SystemInformation, ActiveLevelAndKernelNames) {
  struct Case {
    const char* name;
    SimdCapabilities caps;
    SimdLevel level;
    bool force_scalar;
    std::string want;
  };
  SimdCapabilities avx2{};
  avx2.sse2 = avx2.sse4_2 = avx2.avx = avx2.avx2 = true;
  SimdCapabilities sse42{};
  sse42.sse2 = sse42.sse4_2 = true;
  SimdCapabilities avx512 = avx2;
  avx512.avx512f = avx512.avx512_fp16 = true;
  // Each expected text is a tail of the SIMD section, found by substring search. An SSE4.2 level
  // still names SSE2 kernels, and forcing scalar marks the level and makes both kernels Scalar.
  // AVX-512 FP16 in the capabilities leaves FP16 emulated, with a note on the build.
  const Case cases[] = {
      {"forced scalar on AVX2", avx2, SimdLevel::Scalar, true,
       "  AVX2:          Yes\n"
       "  AVX-512F:      No\n"
       "  AVX-512 FP16:  No\n"
       "  AVX-512 VNNI:  No\n"
       "  FP16 Mode:     Emulated\n"
       "  Active Level:  Scalar (forced scalar)\n"
       "  Float Kernel:  Scalar\n"
       "  Double Kernel: Scalar\n"},
      {"SSE4.2 without AVX", sse42, SimdLevel::SSE4_2, false,
       "  FP16 Mode:     Emulated\n"
       "  Active Level:  SSE4.2\n"
       "  Float Kernel:  SSE2\n"
       "  Double Kernel: SSE2\n"},
      {"AVX-512 with FP16", avx512, SimdLevel::AVX512, false,
       "  FP16 Mode:     Emulated (CPU supports native, but binary not compiled with FP16)\n"
       "  Active Level:  AVX-512\n"
       "  Float Kernel:  AVX-512\n"
       "  Double Kernel: AVX-512\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the AVX2 context and overwrites only capabilities, level and the scalar flag, so
    // the OS and compiler rows stay fixed.
    SystemInfoContext context = avx2_context(8);
    context.caps = c.caps;
    context.selection.level = c.level;
    context.selection.force_scalar = c.force_scalar;
    EXPECT_NE(system_information_text(desktop_cpu("X"), context).find(c.want), std::string::npos);
  }
}

// The texts are compared whole and end without a newline, so cache_information_text returns no
// trailing line break.
TEST(SystemInformation, CacheLinesForMissingLevels) {
  struct Case {
    const char* name;
    CacheInfo cache;
    std::string want;
  };
  // With every flag false, L1 collapses to a single N/A line. With the first flag set but both L1
  // sizes zero, no L1 line is printed at all. A zero L1 instruction size drops only that line, and
  // a zero L3 size prints N/A even with its flag set.
  const Case cases[] = {
      {"nothing reported", CacheInfo{0, 0, 0, 0, 0, false, false, false},
       "  L1:            N/A\n  L2:            N/A\n  L3:            N/A\n  Line Size:     N/A"},
      {"L1 flag with zero sizes, L3 flag with zero size", CacheInfo{0, 0, 524288, 0, 128, true, true, true},
       "  L2:            512 KB\n  L3:            N/A\n  Line Size:     128 bytes"},
      {"data cache only", CacheInfo{49152, 0, 0, 0, 64, true, false, false},
       "  L1 Data:       48 KB\n  L2:            N/A\n  L3:            N/A\n  Line Size:     64 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cache_information_text(c.cache), c.want);
  }
}

// Below 1024 bytes the value prints in B, and below 1048576 it prints whole KB with the fraction
// dropped (1048575 gives 1023, not 1024). From 1048576 up it prints MB with one decimal: 532676608
// / 1048576 = 508.0. Zero prints N/A.
TEST(FormatBytes, PicksTheUnitBySize) {
  struct Case {
    std::uint64_t bytes;
    std::string want;
  };
  const Case cases[] = {{0, "N/A"},          {512, "512 B"},          {1023, "1023 B"},
                        {49152, "48 KB"},    {1048575, "1023 KB"},    {1048576, "1.0 MB"},
                        {33554432, "32.0 MB"}, {532676608, "508.0 MB"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(format_bytes(c.bytes), c.want);
  }
}

TEST(FormatInfoRow, LeftAlignsBothCellsWithNoSpaceBeforeTheBar) {
  // Widths are minimum cell widths: "OS" pads to 18 and "Linux" to 10. A longer text, such as
  // "Linux 6.1.0" in a 4-wide cell, is kept whole and the bar follows it directly.
  EXPECT_EQ(format_info_row("OS", "Linux", 18, 10), "| OS                | Linux     |");
  EXPECT_EQ(format_info_row("OS", "Linux 6.1.0", 2, 4), "| OS| Linux 6.1.0|");
}

TEST(SystemInformation, PrintsThisMachine) {
  CpuInfo cpu = desktop_cpu("Some CPU");
  // CaptureStdout diverts standard output until GetCapturedStdout returns it, so the printed
  // report never reaches the console.
  testing::internal::CaptureStdout();
  print_system_information(cpu);
  const std::string text = testing::internal::GetCapturedStdout();
  // rfind with start position 0 can only match at the beginning, so this checks that the output
  // opens with a blank line and then the top border.
  EXPECT_EQ(text.rfind("\n+---", 0), 0u);
  // The OS row expects Linux padded to the 40-character column, so this test assumes a Linux host.
  EXPECT_NE(text.find("| OS                | Linux" + std::string(35, ' ') + "|\n"), std::string::npos);
  EXPECT_NE(text.find("| Compiler          | " + compiler_identification()), std::string::npos);
  EXPECT_NE(text.find("\nCache Information:\n  L1 Data:       48 KB\n"), std::string::npos);
}

TEST(CompilerIdentification, NamesTheToolchainAndItsVersion) {
  const std::string id = compiler_identification();
  // The name must start with GCC or Clang and hold exactly two dots, a major.minor.patch version
  // as in "GCC 12.2.0".
  EXPECT_TRUE(id.rfind("GCC ", 0) == 0 || id.rfind("Clang ", 0) == 0) << id;
  EXPECT_EQ(std::count(id.begin(), id.end(), '.'), 2) << id;
}

}  // namespace
}  // namespace vantorel
