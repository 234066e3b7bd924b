pendra_bench(bench_meetings SOURCES ${CMAKE_CURRENT_LIST_DIR}/meetings_bench.cpp
  LIBS pendra_meetings pendra_ui_recording_widget pendra_audio)
