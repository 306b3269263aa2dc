set(VANTOREL_BENCH_SOURCES
  src/bench/cache_bench.cpp
  src/bench/compute_bench.cpp
  src/bench/dispatcher.cpp
  src/bench/kernels_avx512.cpp
  src/bench/kernels_compute.cpp
  src/bench/kernels_pass.cpp
  src/bench/precision_bench.cpp
  src/bench/precision_types.cpp
)
# Compiled for AVX-512 on top of the baseline; runs only when detection says so.
set(VANTOREL_AVX512_SOURCES
  src/bench/kernels_avx512.cpp
)
