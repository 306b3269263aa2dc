set(VANTOREL_APP_SOURCES
  src/app/compare_run.cpp
  src/app/config.cpp
  src/app/full_suite.cpp
  src/app/output_buffer.cpp
  src/app/single_run.cpp
  src/app/sizing.cpp
)
