set(VANTOREL_EXEC_TEST_SOURCES
  exec/clock_test.cpp
  exec/core_clock_test.cpp
  exec/progress_test.cpp
  exec/pool_stress_test.cpp
  exec/warmup_test.cpp
  exec/worker_pool_test.cpp
)
