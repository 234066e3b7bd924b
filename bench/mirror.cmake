pendra_bench(bench_mirror SOURCES ${CMAKE_CURRENT_LIST_DIR}/mirror_bench.cpp LIBS pendra_store)
