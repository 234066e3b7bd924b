pendra_bench(bench_summaries SOURCES ${CMAKE_CURRENT_LIST_DIR}/summaries_bench.cpp LIBS pendra_workspace SQLiteCpp)
