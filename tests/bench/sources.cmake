set(VANTOREL_BENCH_TEST_SOURCES
  bench/cache_bench_test.cpp
  bench/compute_bench_test.cpp
  bench/dispatcher_test.cpp
  bench/kernels_test.cpp
  bench/precision_bench_test.cpp
  bench/precision_types_test.cpp
)
