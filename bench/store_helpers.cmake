pendra_bench(bench_store_helpers SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_helpers_bench.cpp LIBS pendra_store)
