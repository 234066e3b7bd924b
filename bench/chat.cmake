pendra_bench(bench_chat SOURCES ${CMAKE_CURRENT_LIST_DIR}/chat_bench.cpp LIBS pendra_ui_chat SQLiteCpp)
