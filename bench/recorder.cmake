pendra_bench(bench_recorder SOURCES ${CMAKE_CURRENT_LIST_DIR}/recorder_bench.cpp LIBS pendra_audio Qt6::Network)
