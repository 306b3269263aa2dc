#include <unistd.h>

#include <cstdint>
#include <thread>

#include "platform/topology.hpp"

namespace vantorel {

namespace {

std::uint32_t query_logical_processor_count() {
  // sysconf reads /sys/devices/system/cpu/online, so offlined processors are not counted.
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0 && online <= static_cast<long>(UINT32_MAX)) {
    return static_cast<std::uint32_t>(online);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  if (hardware > 0) {
    return hardware;
  }
  return 1;
}

}  // namespace

// Asked afresh on every call, so processors brought online later are counted; sysconf
// keeps no state, which makes concurrent first calls from workers safe.
std::uint32_t logical_processor_count() { return query_logical_processor_count(); }

}  // namespace vantorel
