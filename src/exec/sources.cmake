set(VANTOREL_EXEC_SOURCES
  src/exec/clock.cpp
  src/exec/core_clock.cpp
  src/exec/load_watch.cpp
  src/exec/progress.cpp
  src/exec/warmup.cpp
  src/exec/worker_pool.cpp
)
