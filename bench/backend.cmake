pendra_bench(bench_backend SOURCES ${CMAKE_CURRENT_LIST_DIR}/backend_bench.cpp LIBS pendra_store)
