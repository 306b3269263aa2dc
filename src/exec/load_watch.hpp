#pragma once
#include <cstdint>
#include <vector>

#include "core/measurement_conditions.hpp"
#include "platform/processor_load.hpp"

namespace vantorel {

// Brackets a timed phase: the processor counters are read when it is made and again by
// finish(), outside the timed span on both ends.
class LoadWatch {
 public:
  explicit LoadWatch(std::vector<std::uint32_t> processors);
  PhaseLoad finish() const;

 private:
  std::vector<std::uint32_t> processors_;
  LoadSnapshot before_;
};

}  // namespace vantorel
