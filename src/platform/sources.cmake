set(VANTOREL_PLATFORM_SOURCES
  src/platform/linux/processor_count.cpp
)
