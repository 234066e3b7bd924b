pendra_bench(bench_notes_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/notes_list_bench.cpp LIBS pendra_ui_notes_list)
