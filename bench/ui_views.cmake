pendra_bench(bench_ui_views SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_views_bench.cpp
  LIBS pendra_ui_transcript pendra_ui_summary)
