/*
 * Snapshots processor load on construction; finish() compares that with a fresh snapshot over the
 * given processors.
 */
#include "exec/load_watch.hpp"

#include <utility>

namespace vantorel {

LoadWatch::LoadWatch(std::vector<std::uint32_t> processors)
    : processors_(std::move(processors)), before_(read_load_snapshot()) {}

PhaseLoad LoadWatch::finish() const {
  return load_between(before_, read_load_snapshot(), processors_);
}

}  // namespace vantorel
