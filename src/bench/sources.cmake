set(VANTOREL_BENCH_SOURCES
  src/bench/cache_bench.cpp
  src/bench/cache_latency.cpp
  src/bench/compute_bench.cpp
  src/bench/dispatcher.cpp
  src/bench/grid_bench.cpp
  src/bench/kernels_avx512.cpp
  src/bench/kernels_compute.cpp
  src/bench/kernels_grid.cpp
  src/bench/kernels_matmul.cpp
  src/bench/kernels_matmul_avx512.cpp
  src/bench/kernels_pass.cpp
  src/bench/precision_bench.cpp
  src/bench/precision_types.cpp
)
# Compiled for AVX-512 on top of the baseline; runs only when detection says so.
set(VANTOREL_AVX512_SOURCES
  src/bench/kernels_avx512.cpp
  src/bench/kernels_matmul_avx512.cpp
)
# The measured loops start on a 64-byte boundary, so that where the linker happens to place
# a kernel cannot change the rate it reaches: the FP32 pass loop, 48 bytes long, ran about a
# fifth slower when a change elsewhere moved it across a 64-byte fetch block.
set(VANTOREL_KERNEL_SOURCES
  src/bench/kernels_avx512.cpp
  src/bench/kernels_compute.cpp
  src/bench/kernels_pass.cpp
)
# Kernels that work in registers on data of their own thread: nothing in them for the
# thread sanitizer to check, and its checks of their register spills slow them a hundredfold.
set(VANTOREL_REGISTER_KERNEL_SOURCES
  src/bench/kernels_avx512.cpp
  src/bench/kernels_compute.cpp
)
