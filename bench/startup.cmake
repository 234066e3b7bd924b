add_executable(bench_minimal_window ${CMAKE_CURRENT_LIST_DIR}/minimal_window.cpp)
target_link_libraries(bench_minimal_window PRIVATE Qt6::Widgets)
pendra_warnings(bench_minimal_window)

pendra_bench(bench_startup SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp LIBS Qt6::Core PkgConfig::XCB)
target_compile_definitions(bench_startup PRIVATE PENDRA_APP_BINARY="$<TARGET_FILE:pendra>"
  PENDRA_MINIMAL_WINDOW_BINARY="$<TARGET_FILE:bench_minimal_window>")
add_dependencies(bench_startup pendra bench_minimal_window)
