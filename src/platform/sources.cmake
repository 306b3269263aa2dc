set(VANTOREL_PLATFORM_SOURCES
  src/platform/cpu_features.cpp
  src/platform/cpuid.cpp
  src/platform/topology.cpp
  src/platform/linux/processor_count.cpp
  src/platform/linux/sysfs.cpp
  src/platform/linux/topology_linux.cpp
)
