# Needs the locked-keyring helper of the tests and a private keyring with a display: scripts/bench runs it in scripts/test-env.
pendra_bench(bench_keychain SOURCES ${CMAKE_CURRENT_LIST_DIR}/keychain_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/LockedKeyring.cpp LIBS pendra_platform Qt6::DBus PkgConfig::XCB)
target_include_directories(bench_keychain PRIVATE ${PROJECT_SOURCE_DIR}/tests)
