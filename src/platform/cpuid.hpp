#pragma once
#include <cstdint>
#include <functional>

namespace vantorel {

struct CpuidResult {
  std::uint32_t eax = 0;
  std::uint32_t ebx = 0;
  std::uint32_t ecx = 0;
  std::uint32_t edx = 0;
};

// A CPUID source: the real instruction in the product, a table of made-up leaves in tests.
using CpuidFunction = std::function<CpuidResult(std::uint32_t leaf, std::uint32_t subleaf)>;

// Executes CPUID; a leaf above the processor's highest basic or extended leaf gives zeros.
CpuidResult cpuid(std::uint32_t leaf, std::uint32_t subleaf);
// XCR0 via XGETBV. Faults on processors without OSXSAVE: call only after seeing it set.
std::uint64_t read_xcr0();

}  // namespace vantorel
