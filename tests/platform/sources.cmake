set(VANTOREL_PLATFORM_TEST_SOURCES
  platform/cpu_features_test.cpp
  platform/frequency_test.cpp
  platform/memory_test.cpp
  platform/placement_test.cpp
  platform/processor_load_test.cpp
  platform/topology_test.cpp
)
