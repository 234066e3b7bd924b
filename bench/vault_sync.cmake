pendra_bench(bench_vault_sync SOURCES ${CMAKE_CURRENT_LIST_DIR}/vault_sync_bench.cpp LIBS pendra_vault_sync)
