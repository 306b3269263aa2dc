#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "platform/cpuid.hpp"

namespace vantorel::testing {

// A processor made of a table of leaves; unlisted leaves read as zeros.
struct FakeCpuid {
  std::map<std::pair<std::uint32_t, std::uint32_t>, CpuidResult> leaves;

  FakeCpuid& set(std::uint32_t leaf, std::uint32_t subleaf, CpuidResult r) {
    leaves[{leaf, subleaf}] = r;
    return *this;
  }
  // Leaf 0 with the vendor text in EBX, EDX, ECX.
  FakeCpuid& vendor(const std::string& name, std::uint32_t max_basic) {
    char text[12] = {};
    std::memcpy(text, name.data(), std::min<std::size_t>(name.size(), 12));
    CpuidResult r;
    r.eax = max_basic;
    std::memcpy(&r.ebx, text, 4);
    std::memcpy(&r.edx, text + 4, 4);
    std::memcpy(&r.ecx, text + 8, 4);
    return set(0, 0, r);
  }
  // Leaves 0x80000002..4 holding `brand` (up to 48 bytes, NUL-padded).
  FakeCpuid& brand(const std::string& text) {
    char bytes[48] = {};
    std::memcpy(bytes, text.data(), std::min<std::size_t>(text.size(), 48));
    for (std::uint32_t i = 0; i < 3; ++i) {
      CpuidResult r;
      std::memcpy(&r, bytes + 16 * i, 16);
      set(0x80000002u + i, 0, r);
    }
    return *this;
  }
  CpuidFunction function() const {
    return [leaves = leaves](std::uint32_t leaf, std::uint32_t subleaf) {
      const auto it = leaves.find({leaf, subleaf});
      return it == leaves.end() ? CpuidResult{} : it->second;
    };
  }
};

// EAX..ECX of one deterministic cache leaf entry (leaf 4 / 0x8000001D layout).
inline CpuidResult cache_leaf(std::uint32_t type, std::uint32_t level, std::uint32_t ways,
                              std::uint32_t line, std::uint32_t sets) {
  CpuidResult r;
  r.eax = type | (level << 5);
  r.ebx = ((ways - 1) << 22) | (line - 1);
  r.ecx = sets - 1;
  return r;
}

}  // namespace vantorel::testing
