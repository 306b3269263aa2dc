#include "platform/cpuid.hpp"

#include <cpuid.h>

namespace vantorel {

CpuidResult cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
  CpuidResult r;
  unsigned int a = 0, b = 0, c = 0, d = 0;
  // __get_cpuid_count refuses leaves beyond the reported maximum of their range, which
  // would otherwise return the data of the highest basic leaf on Intel.
  if (__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d) != 0) {
    r.eax = a;
    r.ebx = b;
    r.ecx = c;
    r.edx = d;
  }
  return r;
}

std::uint64_t read_xcr0() {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  // Inline asm keeps the xsave target flag away from the rest of the file.
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0u));
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

}  // namespace vantorel
