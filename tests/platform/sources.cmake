set(VANTOREL_PLATFORM_TEST_SOURCES
  platform/cpu_features_test.cpp
)
