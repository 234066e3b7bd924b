pendra_bench(bench_note_detail SOURCES ${CMAKE_CURRENT_LIST_DIR}/note_detail_bench.cpp LIBS pendra_ui_note_detail)
